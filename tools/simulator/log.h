// The simulator's log: whole lines on stdout, one writer at a time, flushed
// at once so that a pipe or a file shows them as they happen.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace dmtevbus::simulator {

class Log {
 public:
  explicit Log(bool quiet) : quiet_(quiet) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // A line about one request; --quiet drops these.
  void request(const std::string& text);
  // A line that is always written: start-up, stored images, shut-down.
  void event(const std::string& text);

 private:
  void write(const std::string& line);

  bool quiet_;
  std::mutex mutex_;
};

// The time as UTC with milliseconds, e.g. 2026-12-11T00:50:00.123Z.
std::string timestamp(
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Text as a JSON string, quotes included; used by the error documents and
// to show untrusted paths in the log on one line.
std::string quoted(const std::string& text);

}  // namespace dmtevbus::simulator
