// Carries out, on a request of the web server, the plan of a fault that
// fired for it (behaviours.h). Linked into the program only: this is where
// the fault model meets cpp-httplib.
#pragma once

#include <httplib.h>

#include "tools/simulator/faults/fault.h"
#include "tools/simulator/net/shutdown.h"

namespace dmtevbus::simulator {

// What becomes of a request once a fault fired for it.
enum class FaultOutcome {
  kCarryOut,         // carried out and answered as usual (perhaps later, or cut)
  kCarryOutGarbled,  // carried out, then its reply replaced by garbleReply
  kAnswered,         // not carried out: the fault answered it, or nothing will
};

// Applies the fault to the request of the kind being served on this
// thread (see exchange.h): replaces the reply, cuts it, or waits first.
FaultOutcome applyWebFault(const Fault& fault, RequestKind kind, httplib::Response& res,
                           Shutdown& shutdown);

// Replaces the reply of a request that was carried out with the fault's
// own (a garbage fault on a request that brings data).
void garbleReply(const Fault& fault, RequestKind kind, httplib::Response& res);

}  // namespace dmtevbus::simulator
