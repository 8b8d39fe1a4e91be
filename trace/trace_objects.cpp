// The library's trace objects. The destination needs no run-time
// construction; the trace object is built at load and torn down at unload.
#include "trace/trace.h"

namespace nDMTEVBUS120::nQVZERL000 {

tConsoleTraceDestination consoleTraceDestination;
tTrace trace(consoleTraceDestination);

}  // namespace nDMTEVBUS120::nQVZERL000
