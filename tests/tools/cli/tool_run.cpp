#include "tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace dmtevbus::cli::test {

ToolRun runTool(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch) {
  std::string outPath = scratch.file("tool.out");
  std::string errPath = scratch.file("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  try {
    pid = testing::spawnChild(DMTEVBUS_TOOL_PATH, arguments, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  run.exitCode = testing::waitForChild(pid);
  run.out = testing::readFile(outPath);
  run.err = testing::readFile(errPath);
  return run;
}

}  // namespace dmtevbus::cli::test
