// The trace object: bound to one destination, built at load and torn down
// at unload. No operation of the library writes through it yet.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"
#include "trace/console_trace_destination.h"
#include "trace/trace_destination.h"

namespace nDMTEVBUS120::nQVZERL000 {

// A lock that exists only once somebody needs it.
struct tTraceLock {
  dmtevbus::platform::CriticalSection section;
  bool initialised;
};

class tTrace {
 public:
  static constexpr int kLineBufferSize = 253;

  explicit tTrace(iTraceDestination& destination);
  virtual ~tTrace();
  tTrace(const tTrace&) = delete;
  tTrace& operator=(const tTrace&) = delete;

  iTraceDestination& destination() const { return destination_; }
  bool isActive() const { return active_; }
  bool isLockCreated() const { return lockCreated_; }

  // Takes the lock, creating it on first use; leaveLock gives it back.
  void enterLock();
  void leaveLock();

 private:
  iTraceDestination& destination_;
  bool active_ = true;
  bool switches_[8] = {true, false, true, true, false, false, false, false};
  bool lockCreated_ = false;
  bool moreSwitches_[2] = {true, true};
  int32_t firstNumber_ = 50;
  int32_t secondNumber_ = 0;
  tTraceLock lock_{};
  char lineBuffer_[kLineBufferSize] = {};
  bool lineFlag_ = false;
  char* writePosition_ = lineBuffer_;
};

// The library's one destination and trace object.
extern tConsoleTraceDestination consoleTraceDestination;
extern tTrace trace;

}  // namespace nDMTEVBUS120::nQVZERL000
