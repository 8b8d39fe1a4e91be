// Loading and unloading the trace objects writes nothing to the debugger
// output and creates no lock. The sink is installed by an object built
// before the trace objects and torn down after them.
#include <unistd.h>

#include <cstdio>

#include "platform/debugger_output.h"
#include "trace/trace.h"

namespace {

int written = 0;
void count(const char*) {
  ++written;
}

struct Watch {
  Watch() { dmtevbus::platform::setDebuggerOutputSink(count); }
  ~Watch() {
    if (written != 0 || nDMTEVBUS120::nQVZERL000::trace.isLockCreated()) {
      std::fputs("the trace objects wrote output or created a lock\n", stderr);
      _exit(1);
    }
    if (nDMTEVBUS120::nQVZERL000::trace.isActive()) {
      std::fputs("the trace object was not torn down\n", stderr);
      _exit(1);
    }
  }
};

Watch watch __attribute__((init_priority(101)));

}  // namespace

int main() {
  // The trace object was built before main: it is bound and quiet.
  if (!nDMTEVBUS120::nQVZERL000::trace.isActive() || written != 0) {
    return 1;
  }
  return 0;
}
