// Who may use the control server: only requests that name it by its own
// address or a loopback name (no page on another host reaches it through a
// name that resolves here), that come from its own page or from no page at
// all, that carry the token when one is set, and whose body is JSON (a form
// or a text/plain body is what a page elsewhere can send without asking).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dmtevbus::simulator {

struct ControlAccess {
  // The control server's own address and port.
  std::string address;
  uint16_t port = 0;
  // Required as "Authorization: Bearer TOKEN" (the scheme in any case) on
  // every /api/ call; empty: no token.
  std::string token;
};

struct ControlRefusal {
  int status = 0;
  std::string message;
};

// Why the request is refused, or nullopt when the control server may act
// on it.
std::optional<ControlRefusal> controlRefusal(const httplib::Request& req,
                                             const ControlAccess& access);

// The warning for a control server on address:port that every machine
// able to reach the address may use (no token, not on loopback); empty
// when none is due.
std::string openControlWarning(const std::string& address, uint16_t port, bool hasToken);

// Whether the text is an IPv4 address in dotted decimal form, and one in
// 127.0.0.0/8.
bool isDottedAddress(const std::string& address);
bool isLoopbackAddress(const std::string& address);

}  // namespace dmtevbus::simulator
