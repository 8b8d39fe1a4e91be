// Where one simulator serves: its address and the ports of its servers, for
// the control API to tell (the live page shows them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dmtevbus::simulator {

struct Endpoints {
  std::string address;
  uint16_t webPort = 0;
  uint16_t locatorPort = 0;
  // The port the locator names for https; none without --https-port.
  std::optional<uint16_t> httpsPort;
  uint16_t controlPort = 0;
};

}  // namespace dmtevbus::simulator
