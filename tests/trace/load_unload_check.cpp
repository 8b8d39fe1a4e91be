// Loading and unloading the trace objects writes nothing to the debugger
// output and creates no lock. The sink is installed by an object built
// before the trace objects and torn down after them, so it sees both.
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
    if (written != 0) {
      std::fputs("loading or unloading the trace objects wrote debugger output\n", stderr);
      _exit(1);
    }
  }
};

Watch watch __attribute__((init_priority(101)));

}  // namespace

int main() {
  // The trace object was built before main: it is active, quiet and holds
  // no lock.
  const auto& trace = nDMTEVBUS120::nQVZERL000::trace;
  if (!trace.isActive() || trace.isLockCreated() || written != 0) {
    std::fputs("the trace object was not built as expected\n", stderr);
    return 1;
  }
  return 0;
}
