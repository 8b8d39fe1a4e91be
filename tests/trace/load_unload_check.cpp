// Loading and unloading the trace objects writes nothing to the debugger
// output and creates or deletes no critical section. The watch is built
// before the trace objects and torn down after them, so it sees both; the
// critical-section functions below stand in for the platform's at link time
// and count every call.
#include <unistd.h>

#include <cstdio>

#include "platform/critical_section.h"
#include "platform/debugger_output.h"
#include "trace/trace.h"

namespace {

int written = 0;
int sectionCalls = 0;

void count(const char*) {
  ++written;
}

struct Watch {
  Watch() { dmtevbus::platform::setDebuggerOutputSink(count); }
  ~Watch() {
    if (written != 0) {
      std::fputs("loading or unloading the trace objects wrote debugger output\n", stderr);
      _exit(1);
    }
    if (sectionCalls != 0) {
      std::fputs("loading or unloading the trace objects used a critical section\n", stderr);
      _exit(1);
    }
  }
};

Watch watch __attribute__((init_priority(101)));

}  // namespace

namespace dmtevbus::platform {

void initializeCriticalSection(CriticalSection& section) {
  ++sectionCalls;
  pthread_mutex_init(&section.handle, nullptr);
}
void deleteCriticalSection(CriticalSection& section) {
  ++sectionCalls;
  pthread_mutex_destroy(&section.handle);
}
void enterCriticalSection(CriticalSection& section) {
  ++sectionCalls;
  pthread_mutex_lock(&section.handle);
}
void leaveCriticalSection(CriticalSection& section) {
  ++sectionCalls;
  pthread_mutex_unlock(&section.handle);
}

}  // namespace dmtevbus::platform

int main() {
  // The trace object was built before main: it is active and holds no lock.
  const auto& trace = nDMTEVBUS120::nQVZERL000::trace;
  if (!trace.isActive() || trace.isLockCreated()) {
    std::fputs("the trace object was not built as expected\n", stderr);
    return 1;
  }
  return 0;
}
