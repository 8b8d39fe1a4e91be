// Runs the tool and the simulator as child processes of a test.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dmtevbus::cli::test {

// A fresh directory, removed with everything in it at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ToolRun {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

// Runs the dmtevbus tool with the arguments and waits for it; its output
// goes through files in scratch.
ToolRun runTool(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch);

// dmtevbus-target on its own loopback address, stopped with SIGTERM at the
// end. Everything it prints is kept.
class Simulator {
 public:
  Simulator(const std::string& address, const std::string& firmwareDir, int slots);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Whether it announced its web server; false if it ended first.
  bool started() const { return started_; }
  std::string output() const;

 private:
  void drain();
  bool waitForStartLine();

  pid_t pid_ = -1;
  int outputFd_ = -1;
  std::thread drainThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
  bool started_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace dmtevbus::cli::test
