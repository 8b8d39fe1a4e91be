// What a fired fault does to a request of the web server.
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

// The reply of a garbage fault. A request that brings data (a value, a
// block) is carried out first and only its reply is garbled, so that a 200
// never hides lost data (drop-data is that fault); any other is not carried
// out.
void garbleReply(const Fault& fault, RequestKind kind, httplib::Response& res);

}  // namespace dmtevbus::simulator
