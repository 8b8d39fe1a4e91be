// The --ready-file: where a started simulator listens, for the programs
// that launch it (tests, benchmarks, scripts), so that none of them reads
// the start-up line meant for people.
#pragma once

#include <string>

#include "tools/simulator/endpoints.h"

namespace dmtevbus::simulator {

// {"address", "web_port", "locator_port", "https_port", "control_port",
// "pid"} as compact JSON; https_port and control_port are null where
// nothing is announced or served (a control port of 0 means no control
// server: a listening one never has port 0).
std::string readyDocument(const Endpoints& endpoints, long processId);

// Writes the document for this process to path atomically (a temporary
// file beside it, then a rename), so that a reader never sees a part.
// Throws std::system_error.
void writeReadyFile(const std::string& path, const Endpoints& endpoints);

// This process's id, as the system it runs on numbers it (posix/ and
// win32/ of the same name).
long currentProcessId();

}  // namespace dmtevbus::simulator
