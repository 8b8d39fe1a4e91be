// A client of the simulator's control API for the tests: one call, its
// status and its body, read as JSON where it is JSON.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/json/json_document.h"

namespace dmtevbus::testing {

struct ControlReply {
  int status = 0;  // 0: no reply
  std::string body;
  std::string contentType;
  // The body as JSON; null when it is not.
  JsonDocument json() const;
};

class ControlClient {
 public:
  ControlClient(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

  ControlReply get(const std::string& path) const { return call("GET", path); }
  ControlReply post(const std::string& path, const std::string& body = "") const {
    return call("POST", path, body);
  }
  ControlReply put(const std::string& path, const std::string& body) const {
    return call("PUT", path, body);
  }
  ControlReply remove(const std::string& path) const { return call("DELETE", path); }
  ControlReply call(const std::string& method, const std::string& path,
                    const std::string& body = "") const;

  // Adds the fault and gives its id; 0 when it was refused.
  uint64_t addFault(const std::string& fault) const;
  // How often the fault has fired; -1 when there is no such fault.
  long fired(uint64_t id) const;
  // The request ring ({"requests":[...]}) once ready(its list) holds, or as
  // it is after a generous bound. A request enters the ring just after its
  // reply was sent, so a client that asks at once may be a moment early.
  JsonDocument ringWhen(const std::function<bool(const cJSON* requests)>& ready) const;

 private:
  std::string address_;
  uint16_t port_;
};

}  // namespace dmtevbus::testing
