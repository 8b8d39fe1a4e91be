/*
 * Builds the trace object and keeps its lock lazily: enterLock creates the critical section on
 * first use, leaveLock gives it back only once it exists, and the destructor deletes it and marks
 * the trace inactive.
 */
#include "trace/trace.h"

namespace nDMTEVBUS120::nQVZERL000 {

tTrace::tTrace(iTraceDestination& destination) : destination_(destination) {
  // Kept for the trace lines to come; nothing reads them yet.
  static_cast<void>(switches_);
  static_cast<void>(moreSwitches_);
  static_cast<void>(firstNumber_);
  static_cast<void>(secondNumber_);
  static_cast<void>(lineFlag_);
  static_cast<void>(writePosition_);
}

tTrace::~tTrace() {
  active_ = false;
  // A trace that never locked has no section to delete.
  if (lockCreated_) {
    if (lock_.initialised) {
      dmtevbus::platform::deleteCriticalSection(lock_.section);
      lock_.initialised = false;
    }
    lockCreated_ = false;
  }
}

void tTrace::enterLock() {
  if (!lockCreated_) {
    dmtevbus::platform::initializeCriticalSection(lock_.section);
    lock_.initialised = true;
    lockCreated_ = true;
  }
  dmtevbus::platform::enterCriticalSection(lock_.section);
}

void tTrace::leaveLock() {
  if (lockCreated_) {
    dmtevbus::platform::leaveCriticalSection(lock_.section);
  }
}

}  // namespace nDMTEVBUS120::nQVZERL000
