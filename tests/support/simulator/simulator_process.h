// dmtevbus-target as a child process of a test, with everything it prints
// kept, and small helpers around it.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dmtevbus::testing {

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

class SimulatorProcess {
 public:
  // Starts the simulator with the arguments and waits until its ready file
  // (--ready-file, in a scratch folder of its own unless the arguments name
  // one) appeared or it ended.
  explicit SimulatorProcess(const std::vector<std::string>& arguments);
  // Stops it with SIGTERM if it still runs.
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  bool started() const { return webPort_ != 0; }
  pid_t pid() const { return pid_; }
  uint16_t webPort() const { return webPort_; }
  // The control server's port; 0 without --control-port.
  uint16_t controlPort() const { return controlPort_; }
  // Its stdout and stderr together.
  std::string output() const;
  // Waits (up to a generous bound) until the output holds the text.
  bool waitForOutput(const std::string& text);

  // Sends the signal and returns the exit code (128 + the signal when a
  // signal ended it). One that ignores the signal is killed after a
  // generous bound.
  int stop(int signalNumber);
  // For a simulator expected to end by itself.
  int waitForExit();

 private:
  void drain();
  // Waits until the file exists or the simulator ended; the file's text,
  // empty for none.
  std::string waitForReadyFile(const std::string& path);

  TemporaryDirectory scratch_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int outputFd_ = -1;
  uint16_t webPort_ = 0;
  uint16_t controlPort_ = 0;
  std::thread drainThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

// Starts the program with the arguments (the program's path is prepended as
// argv[0]); throws std::system_error when it cannot.
pid_t spawnChild(const std::string& program, const std::vector<std::string>& arguments,
                 const posix_spawn_file_actions_t* actions);
// Waits for the child and returns its exit code (128 + the signal when a
// signal ended it).
int waitForChild(pid_t pid);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace dmtevbus::testing
