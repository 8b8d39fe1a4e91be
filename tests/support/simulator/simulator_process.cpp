#include "tests/support/simulator/simulator_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "tests/support/json/json_document.h"

extern char** environ;

namespace dmtevbus::testing {

namespace {

// Far beyond what a start-up takes; only a broken simulator reaches it.
constexpr auto kOutputBound = std::chrono::seconds(30);

std::system_error systemError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// A port of the ready file; 0 where it is null or missing.
uint16_t portIn(const cJSON* ready, const char* name) {
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(ready, name);
  return cJSON_IsNumber(port) ? static_cast<uint16_t>(port->valuedouble) : 0;
}

int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dmtevbus-test-XXXXXX").string();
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

pid_t spawnChild(const std::string& program, const std::vector<std::string>& arguments,
                 const posix_spawn_file_actions_t* actions) {
  // posix_spawn wants mutable argument texts.
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
  }
  return pid;
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw systemError("waitpid");
    }
  }
  return exitCodeOf(status);
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& given) {
  std::vector<std::string> arguments = given;
  auto named = std::find(arguments.begin(), arguments.end(), "--ready-file");
  std::string readyFile;
  if (named != arguments.end() && named + 1 != arguments.end()) {
    readyFile = *(named + 1);
  } else {
    readyFile = scratch_.file("ready.json");
    arguments.insert(arguments.begin(), {"--ready-file", readyFile});
  }
  // One left from an earlier run would read as this one's at once. Only a
  // file goes: whatever else stands in its place is the simulator's to meet.
  std::error_code error;
  if (std::filesystem::is_regular_file(readyFile, error) &&
      !std::filesystem::remove(readyFile, error)) {
    throw std::system_error(error, "remove " + readyFile);
  }
  int fds[2];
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
  try {
    pid_ = spawnChild(DMTEVBUS_TARGET_PATH, arguments, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  outputFd_ = fds[0];
  drainThread_ = std::thread([this] { drain(); });

  std::string text = waitForReadyFile(readyFile);
  JsonDocument ready = parseJson(text);
  webPort_ = portIn(ready.get(), "web_port");
  controlPort_ = portIn(ready.get(), "control_port");
}

std::string SimulatorProcess::waitForReadyFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + kOutputBound;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    // It is renamed into place whole, so being there is being complete.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      return readFile(path);
    }
    // The pipe closes when the simulator ends; then no file is coming.
    if (ended_ || std::chrono::steady_clock::now() > deadline) {
      return "";
    }
    changed_.wait_for(hold, std::chrono::milliseconds(5));
  }
}

SimulatorProcess::~SimulatorProcess() {
  if (!exited_) {
    stop(SIGTERM);
  }
  drainThread_.join();
  close(outputFd_);
}

std::string SimulatorProcess::output() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return output_;
}

bool SimulatorProcess::waitForOutput(const std::string& text) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, kOutputBound,
                    [&] { return ended_ || output_.find(text) != std::string::npos; });
  return output_.find(text) != std::string::npos;
}

int SimulatorProcess::stop(int signalNumber) {
  kill(pid_, signalNumber);
  // A simulator that ignores the signal would hang the test and keep its
  // address; after a generous bound it is killed, and the exit code shows it.
  auto deadline = std::chrono::steady_clock::now() + kOutputBound;
  int status = 0;
  while (!exited_ && std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      exitCode_ = exitCodeOf(status);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!exited_) {
    kill(pid_, SIGKILL);
  }
  return waitForExit();
}

int SimulatorProcess::waitForExit() {
  if (!exited_) {
    exitCode_ = waitForChild(pid_);
    exited_ = true;
  }
  // All output is in once the pipe has closed.
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return ended_; });
  return exitCode_;
}

void SimulatorProcess::drain() {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(outputFd_, buffer, sizeof buffer);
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

}  // namespace dmtevbus::testing
