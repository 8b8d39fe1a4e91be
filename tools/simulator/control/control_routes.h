// The control server's routes: the control API under /api/ (where the
// simulator serves, values, slots, faults, the last requests, reset), JSON
// in and out, the live page at / (page_routes.h), and the JSON error for
// everything else. Whatever else the control server serves is routed here
// too.
#pragma once

#include <string>

#include "tools/simulator/endpoints.h"
#include "tools/simulator/http/http_server.h"
#include "tools/simulator/simulation.h"

namespace dmtevbus::simulator {

// What the simulation refers to must outlive the server. A token, when not
// empty, is required on every /api/ call (control_guard.h).
void routeControl(HttpServer& server, Simulation& simulation, const Endpoints& endpoints,
                  const std::string& token);

}  // namespace dmtevbus::simulator
