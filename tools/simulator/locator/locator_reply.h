// The locator's side of the exchange: the reply to one request, and what
// the log and the request ring say of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dmtevbus::simulator {

// The ports the locator names; a service without one is "no such service".
struct ServicePorts {
  std::optional<uint16_t> http;
  std::optional<uint16_t> https;
};

// The whole reply to one request, as sent: a status line, one header, a
// blank line and, for a known service, a "Port=" line. request holds what
// arrived up to the blank line that ends it; serviceOut gets the service
// asked for, when the request line could be read.
std::string locatorReply(const std::string& request, const ServicePorts& ports,
                         std::string* serviceOut = nullptr);
// The 200 reply whose Port= line holds the text.
std::string locatorPortReply(const std::string& portText);
// What a reply told, for the log: "Port=N", "no such service" or "bad
// request".
std::string locatorOutcome(const std::string& reply);
// A reply's HTTP status; 0 when it has no status line.
int locatorStatus(const std::string& reply);

}  // namespace dmtevbus::simulator
