// What a fired fault does to a request of the web server.
#pragma once

#include <httplib.h>

#include "tools/simulator/fault.h"
#include "tools/simulator/shutdown.h"

namespace dmtevbus::simulator {

// Applies the fault to the request of the kind being served on this
// thread (see exchange.h): replaces the reply, cuts it, or waits first.
// True when the request is then to be carried out as usual.
bool applyWebFault(const Fault& fault, RequestKind kind, httplib::Response& res,
                   Shutdown& shutdown);

}  // namespace dmtevbus::simulator
