/*
 * Starts the tool as a child with posix_spawn, stdin from /dev/null, stdout to a scratch file and
 * stderr to a scratch file or the given terminal, optionally through /bin/sh so setup commands run
 * before the tool replaces the shell. ToolProcess owns the child's pid: wait() reaps it and reads
 * the files, and the destructor kills and reaps any child not yet waited for.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace dmtevbus::cli::test {

ToolProcess::ToolProcess(const std::vector<std::string>& arguments,
                         const TemporaryDirectory& scratch, const ToolStart& start)
    : outPath_(scratch.file("tool.out")), errPath_(scratch.file("tool.err")) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (start.terminalPath) {
    // O_NOCTTY keeps the terminal from becoming the tool's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, start.terminalPath->c_str(),
                                     O_WRONLY | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  try {
    if (start.shellSetup.empty()) {
      pid_ = testing::spawnChild(DMTEVBUS_TOOL_PATH, arguments, &actions);
    } else {
      // The shell becomes the tool, so pid_ is the tool's all the same.
      std::vector<std::string> shellArguments{"-c", "set -e\n" + start.shellSetup + "\nexec \"$@\"",
                                              "sh", DMTEVBUS_TOOL_PATH};
      shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
      // With set -e a failing setup command ends the shell before exec; "sh" fills $0, so "$@" is
      // the tool's path followed by its arguments.
      pid_ = testing::spawnChild("/bin/sh", shellArguments, &actions);
    }
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (start.terminalPath) {
    // An empty errPath_ makes errSoFar() and wait() leave err empty.
    errPath_.clear();
  }
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    testing::waitForChild(pid_);
  }
}

void ToolProcess::signal(int signalNumber) {
  kill(pid_, signalNumber);
}

std::string ToolProcess::errSoFar() const {
  return errPath_.empty() ? std::string() : testing::readFile(errPath_);
}

ToolRun ToolProcess::wait() {
  ToolRun run;
  run.exitCode = testing::waitForChild(pid_);
  // Marks the child reaped, so the destructor sends no SIGKILL to a reused pid.
  pid_ = -1;
  run.out = testing::readFile(outPath_);
  if (!errPath_.empty()) {
    run.err = testing::readFile(errPath_);
  }
  return run;
}

ToolRun runTool(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch,
                const ToolStart& start) {
  return ToolProcess(arguments, scratch, start).wait();
}

}  // namespace dmtevbus::cli::test
