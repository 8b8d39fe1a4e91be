/*
 * Sends one HTTP request per call to the control server at a fixed address and port. The fault and
 * request-ring helpers build on that call and read one JSON field from each reply.
 */
#include "tests/support/simulator/control_client.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace dmtevbus::testing {

JsonDocument ControlReply::json() const {
  return parseJson(body);
}

ControlReply ControlClient::call(const std::string& method, const std::string& path,
                                 const std::string& body) const {
  // A new client for each call, so no connection outlives the call.
  httplib::Client client(address_, port_);
  // Any method other than GET, POST or PUT is sent as DELETE.
  httplib::Result result = method == "GET"    ? client.Get(path.c_str())
                           : method == "POST" ? client.Post(path.c_str(), body, "application/json")
                           : method == "PUT"  ? client.Put(path.c_str(), body, "application/json")
                                              : client.Delete(path.c_str());
  // Without any HTTP reply the result is the default ControlReply: status 0 and an empty body.
  if (!result) {
    return {};
  }
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

uint64_t ControlClient::addFault(const std::string& fault) const {
  ControlReply reply = post("/api/faults", fault);
  JsonDocument stored = reply.json();
  // Any status other than 201 yields 0, whatever the body holds.
  return reply.status == 201 ? static_cast<uint64_t>(numberAt(stored.get(), "id")) : 0;
}

long ControlClient::fired(uint64_t id) const {
  ControlReply reply = get("/api/faults/" + std::to_string(id));
  JsonDocument fault = reply.json();
  return reply.status == 200 ? static_cast<long>(numberAt(fault.get(), "fired")) : -1;
}

JsonDocument ControlClient::ringWhen(
    const std::function<bool(const cJSON* requests)>& ready) const {
  // Polls every 10 ms. After ten seconds it returns the last ring even if ready never held, so
  // callers must check the result themselves.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    JsonDocument ring = get("/api/requests").json();
    if (ready(cJSON_GetObjectItemCaseSensitive(ring.get(), "requests")) ||
        std::chrono::steady_clock::now() > giveUp) {
      return ring;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace dmtevbus::testing
