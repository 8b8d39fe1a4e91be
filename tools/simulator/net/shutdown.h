// The simulator's stop, as every thread sees it: the servers' socket waits
// end through its wake-up, and the waits inside a request (a delay, a held
// request) end through sleepFor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/sockets/wake_up.h"

namespace dmtevbus::simulator {

class Shutdown {
 public:
  Shutdown() = default;
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;

  // Starts the stop: every wait on this ends at once, now and later.
  void begin();
  bool begun() const { return begun_; }

  const sockets::WakeUp& wakeUp() const { return wakeUp_; }

  // Sleeps for the duration; false when the stop came first.
  bool sleepFor(std::chrono::milliseconds duration);

 private:
  std::atomic<bool> begun_{false};
  sockets::WakeUp wakeUp_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace dmtevbus::simulator
