// The control server's routes: the control API under /api/ (values, slots,
// faults, the last requests, reset), JSON in and out, and the JSON error
// for everything else. Whatever else the control server serves is routed
// here too.
#pragma once

#include <httplib.h>

#include "tools/simulator/simulation.h"

namespace dmtevbus::simulator {

// What the simulation refers to must outlive the server.
void routeControl(httplib::Server& server, Simulation& simulation);

}  // namespace dmtevbus::simulator
