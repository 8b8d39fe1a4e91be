// The library's trace objects. The destination needs no run-time
// construction; the trace object is built at load and torn down at unload.
// The destination is defined after the trace object so that it is torn down
// first: the trace object's teardown never uses it.
#include "trace/trace.h"

namespace nDMTEVBUS120::nQVZERL000 {

tTrace trace(consoleTraceDestination);
tConsoleTraceDestination consoleTraceDestination;

}  // namespace nDMTEVBUS120::nQVZERL000
