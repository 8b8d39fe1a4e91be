// Carries out, on a request of the web server, the plan of a fault that
// fired for it (behaviours.h). Linked into the program only: this is where
// the fault model meets cpp-httplib.
#pragma once

#include <httplib.h>

#include <optional>

#include "tools/simulator/faults/behaviours.h"
#include "tools/simulator/faults/fault.h"
#include "tools/simulator/net/shutdown.h"

namespace dmtevbus::simulator {

// What becomes of a request once a fault fired for it.
struct FaultOutcome {
  // Not carried out: the fault answered it, or nothing will. Otherwise it
  // is carried out and answered as usual (perhaps later, or cut).
  bool answered = false;
  // For a request carried out: the fault's reply that replaces the one it
  // got (a garbage fault on a request that brings data), by writeFaultReply.
  std::optional<WebReply> replacement;
};

// Applies the fault to the request of the kind being served on this
// thread (see exchange.h): replaces the reply, cuts it, or waits first.
FaultOutcome applyWebFault(const Fault& fault, RequestKind kind, httplib::Response& res,
                           Shutdown& shutdown);

// Writes the fault's reply in place of the one the request has.
void writeFaultReply(const Fault& fault, const WebReply& reply, httplib::Response& res);

}  // namespace dmtevbus::simulator
