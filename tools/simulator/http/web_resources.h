// The target's system web server: the REST resources under
// /kinoVectorTEV/v1/, refusals as error documents, one log line per request.
#pragma once

#include <httplib.h>

#include "tools/simulator/http/http_server.h"
#include "tools/simulator/simulation.h"

namespace dmtevbus::simulator {

// Largest request body taken; a block of this many bytes holds about
// 700000 words, far more than a client sends at once.
constexpr size_t kLargestBodyBytes = 8 * 1024 * 1024;

// Routes the resources, the faults that may take them over, the refusal of
// everything else, and the log line and request ring entry of each request
// on server. What the simulation refers to must outlive the server.
void serveResources(HttpServer& server, Simulation& simulation);

}  // namespace dmtevbus::simulator
