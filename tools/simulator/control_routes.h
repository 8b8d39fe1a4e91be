// The control server's routes: the control API under /api/ (where the
// simulator serves, values, slots, faults, the last requests, reset), JSON
// in and out, the live page at / (page_routes.h), and the JSON error for
// everything else. Whatever else the control server serves is routed here
// too.
#pragma once

#include <httplib.h>

#include "tools/simulator/endpoints.h"
#include "tools/simulator/simulation.h"

namespace dmtevbus::simulator {

// What the simulation refers to must outlive the server.
void routeControl(httplib::Server& server, Simulation& simulation, const Endpoints& endpoints);

}  // namespace dmtevbus::simulator
