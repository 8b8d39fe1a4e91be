// What a fired fault does to one exchange of the locator, as a plan that
// the locator carries out.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tools/simulator/faults/fault.h"
#include "tools/simulator/locator/locator_reply.h"

namespace dmtevbus::simulator {

struct LocatorPlan {
  // Close at once, without reading the request.
  bool refuse = false;
  // After reading the request: wait this long before replying.
  std::chrono::milliseconds delay{0};
  // After reading the request: send nothing, and close after this long (or
  // when the client closes); unset: reply.
  std::optional<std::chrono::milliseconds> silence;
  // Until the locator's own time limit, for no-answer: then silence is the
  // time that is left of it.
  bool silentUntilDeadline = false;
  // What the locator names, and a reply line that replaces the usual one.
  ServicePorts ports;
  std::optional<std::string> reply;
  // Send no more than this many bytes of the reply.
  std::optional<size_t> replyLimit;
};

// The plan for an exchange under the fault (none: the usual exchange),
// with the ports the locator names without faults.
LocatorPlan planLocatorExchange(const std::optional<Fault>& fault, const ServicePorts& ports);

}  // namespace dmtevbus::simulator
