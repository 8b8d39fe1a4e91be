// Runs the dmtevbus tool as a child process of a test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/simulator/simulator_process.h"

namespace dmtevbus::cli::test {

using testing::TemporaryDirectory;

struct ToolRun {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;  // empty when stderr went to a terminal
};

// How the tool is started, beyond its arguments.
struct ToolStart {
  // stderr goes here instead of a file (the other side of a pseudo-terminal).
  std::optional<std::string> terminalPath;
  // Shell commands run before the tool replaces the shell, for what a tool
  // inherits from whoever starts it: "trap '' INT", "ulimit -v ...".
  std::string shellSetup;
};

// The tool running, for tests that act on it while it runs. Its output goes
// through files in scratch.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch,
              const ToolStart& start = {});
  // Kills a tool that still runs.
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  void signal(int signalNumber);
  // What the tool wrote to stderr so far (empty on a terminal).
  std::string errSoFar() const;
  // Waits for the tool to end.
  ToolRun wait();

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Runs the tool with the arguments and waits for it.
ToolRun runTool(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch,
                const ToolStart& start = {});

}  // namespace dmtevbus::cli::test
