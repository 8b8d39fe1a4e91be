/*
 * Starts the command-line tool and the simulator as child processes for tests. runTool sends the
 * tool's stdout and stderr to files in a scratch directory and reads them after the tool exits.
 * Simulator puts both of the target's streams on one pipe. A drain thread appends the pipe's
 * output to a mutex-guarded buffer and signals a condition variable, which the constructor waits
 * on for the start line.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

// Passed to posix_spawn so that the children inherit the test's environment.
extern char** environ;

namespace dmtevbus::cli::test {

namespace {

// Far beyond what a start-up takes; only a broken simulator reaches it.
constexpr auto kStartBound = std::chrono::seconds(30);

std::system_error systemError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// posix_spawn wants mutable argument texts.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            posix_spawn_file_actions_t* actions) {
  // The program path doubles as argv[0]. texts owns the characters that argv points into and must
  // outlive the spawn.
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so systemError would report the
  // wrong code here.
  int error = posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
  }
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw systemError("waitpid");
    }
  }
  // A child ended by SIGTERM (15) gives 128 + 15 = 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dmtevbus-cli-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, hence the writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw systemError("mkdtemp");
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ToolRun runTool(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch) {
  std::string outPath = scratch.file("tool.out");
  std::string errPath = scratch.file("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Files need no reader while the tool runs. O_TRUNC clears an earlier run's output in the same
  // scratch directory.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  try {
    pid = spawn(DMTEVBUS_TOOL_PATH, arguments, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  // The files are read only after the tool has exited, so they hold all that it wrote.
  run.exitCode = waitForExit(pid);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

Simulator::Simulator(const std::string& address, const std::string& firmwareDir, int slots) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 copies onto stdout and stderr are
  // not close-on-exec, so they survive the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw systemError("pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Its log and its start-up line both land in the one pipe, which a
  // thread keeps drained so that the simulator never blocks on a full pipe.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<std::string> arguments{
      "--address",           address,          "--port",   "0", "--slots",
      std::to_string(slots), "--firmware-dir", firmwareDir};
  try {
    pid_ = spawn(DMTEVBUS_TARGET_PATH, arguments, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never see end of file and drain would
  // never return.
  close(fds[1]);
  outputFd_ = fds[0];
  drainThread_ = std::thread([this] { drain(); });
  started_ = waitForStartLine();
}

Simulator::~Simulator() {
  kill(pid_, SIGTERM);
  // Waiting for the child first means its copies of the write end are closed by the time drain is
  // joined.
  waitForExit(pid_);
  drainThread_.join();
  close(outputFd_);
}

std::string Simulator::output() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return output_;
}

void Simulator::drain() {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(outputFd_, buffer, sizeof buffer);
    // An interrupted read is retried. End of file or any other error marks the output as ended.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (got <= 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    output_.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
}

bool Simulator::waitForStartLine() {
  std::unique_lock<std::mutex> hold(mutex_);
  // wait_for returns the predicate's value, so the result is true only when the start text arrived
  // while the output had not ended. A simulator that printed the text and then exited counts as
  // not started.
  return changed_.wait_for(hold, kStartBound, [this] {
    return ended_ || output_.find("http://") != std::string::npos;
  }) && !ended_;
}

}  // namespace dmtevbus::cli::test
