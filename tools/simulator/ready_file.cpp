/*
 * Turns the endpoints and a process id into a JSON document ending in a line break, then writes it
 * atomically for this process.
 */
#include "tools/simulator/ready_file.h"

#include "tools/simulator/state/atomic_file.h"
#include "tools/simulator/json.h"

namespace dmtevbus::simulator {

namespace {

// Port 0 means nothing listens there, so it becomes JSON null; any other port stays a number.
cJSON* portOrNull(uint16_t port) {
  return port != 0 ? cJSON_CreateNumber(port) : cJSON_CreateNull();
}

}  // namespace

std::string readyDocument(const Endpoints& endpoints, long processId) {
  JsonPointer document = ownJson(cJSON_CreateObject());
  addJson(document.get(), "address", cJSON_CreateString(endpoints.address.c_str()));
  addJson(document.get(), "web_port", cJSON_CreateNumber(endpoints.webPort));
  addJson(document.get(), "locator_port", cJSON_CreateNumber(endpoints.locatorPort));
  // An https port that is not announced is mapped to 0 first, so it prints as null.
  addJson(document.get(), "https_port", portOrNull(endpoints.httpsPort.value_or(0)));
  addJson(document.get(), "control_port", portOrNull(endpoints.controlPort));
  addJson(document.get(), "pid", cJSON_CreateNumber(static_cast<double>(processId)));
  return printJson(document.get()) + "\n";
}

void writeReadyFile(const std::string& path, const Endpoints& endpoints) {
  writeFileAtomically(path, readyDocument(endpoints, currentProcessId()));
}

}  // namespace dmtevbus::simulator
