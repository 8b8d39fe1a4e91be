#include "tools/cli/report.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "tools/cli/exit_codes.h"
#include "tools/cli/progress.h"

namespace dmtevbus::cli {

Report::Report(bool json, const char* command) : json_(json) {
  fields_.add("command", command);
}

Report::Report(bool json) : json_(json) {}

void Report::showProgressOn(ProgressDisplay* progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_ = progress;
}

void Report::during(const char* stage, std::string leftBehind, std::optional<uint64_t> wordsSent) {
  std::lock_guard<std::mutex> lock(mutex_);
  stage_ = stage;
  leftBehind_ = std::move(leftBehind);
  wordsSent_ = wordsSent;
}

int Report::succeed(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (json_) {
    fields_.add("status", int32_t{0});
  }
  return print(text, true, kExitSuccess);
}

int Report::failWithStatus(int32_t status, StatusSource source, const std::string& message) {
  StatusText text = describeStatus(status, source);
  std::lock_guard<std::mutex> lock(mutex_);
  fields_.add("status", status);
  fields_.add("statusName", text.name);
  status_ = status;
  statusName_ = text.name;
  return print(message, false, kExitFailed);
}

int Report::failWith(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  return print(message, false, kExitFailed);
}

int Report::refuse(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  return print(message, false, kExitUsage);
}

void Report::interrupted() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_) {
    // The fleet's handler says how far each target got and ends the
    // process; this target's thread has nothing more to do.
    lock.unlock();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  // A command whose outcome is out already has nothing more to say, and
  // ends with that outcome's code: a script must not read 130 after a
  // printed success.
  if (!printed_) {
    addInterruption();
    print("interrupted " + leftBehind_, false, kExitInterrupted);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The library's call on the main thread cannot be stopped; ending the
  // process closes its connection.
  std::_Exit(exitCode_);
}

Report::Outcome Report::outcome() {
  std::lock_guard<std::mutex> lock(mutex_);
  Outcome outcome;
  outcome.done = printed_;
  outcome.success = printed_ && exitCode_ == kExitSuccess;
  outcome.exitCode = exitCode_;
  outcome.status = status_;
  outcome.statusName = statusName_;
  outcome.message = message_;
  outcome.json = fields_.print();
  return outcome;
}

std::string Report::leftBehind() {
  std::lock_guard<std::mutex> lock(mutex_);
  return leftBehind_;
}

std::string Report::interruptedJson(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  addInterruption();
  fields_.add("message", message);
  return fields_.print();
}

void Report::addInterruption() {
  if (stage_ != nullptr) {
    fields_.add("stage", stage_);
  }
  if (wordsSent_) {
    fields_.add("wordsSent", *wordsSent_);
  }
  fields_.add("interrupted", true);
}

int Report::print(const std::string& message, bool success, int exitCode) {
  if (progress_ != nullptr) {
    progress_->finish();
    progress_ = nullptr;
  }
  printed_ = true;
  exitCode_ = exitCode;
  if (json_ && !success) {
    fields_.add("message", message);
  }
  if (held_) {
    message_ = message;
    return exitCode;
  }
  if (json_) {
    std::printf("%s\n", fields_.print().c_str());
  } else if (success) {
    std::printf("%s\n", message.c_str());
  } else {
    std::fprintf(stderr, "dmtevbus: %s\n", message.c_str());
  }
  if (!outputWritten()) {
    exitCode_ = kExitFailed;
  }
  return exitCode_;
}

namespace {

// The system's reason for the first write to stdout that failed. Once a
// stream has failed, a later flush may have nothing left to write and set
// no errno, so the reason is kept from the write that saw it.
std::atomic<int> firstWriteError{0};

bool flushWorked() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return true;
  }
  int error = errno;
  int none = 0;
  if (error != 0) {
    firstWriteError.compare_exchange_strong(none, error);
  }
  return false;
}

}  // namespace

void flushOutput() {
  flushWorked();
}

bool outputWritten() {
  // A full disk or a closed stdout: a script must not read an empty value
  // as a success.
  if (flushWorked()) {
    return true;
  }
  int error = firstWriteError.load();
  std::fprintf(stderr, "dmtevbus: cannot write the output: %s\n",
               error != 0 ? std::strerror(error) : "write error");
  std::fflush(stderr);
  return false;
}

}  // namespace dmtevbus::cli
