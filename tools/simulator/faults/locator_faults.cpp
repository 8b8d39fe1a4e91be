/*
 * Turns the fault that fired for a locator exchange, if any, into a LocatorPlan. The plan starts
 * with the usual ports and default fields, and each behaviour changes only the field it needs.
 * With no fault, the plan is the usual exchange.
 */
#include "tools/simulator/faults/locator_faults.h"

namespace dmtevbus::simulator {

LocatorPlan planLocatorExchange(const std::optional<Fault>& fault, const ServicePorts& ports) {
  LocatorPlan plan;
  plan.ports = ports;
  if (!fault) {
    return plan;
  }
  const FaultBehaviour& behaviour = fault->behaviour;
  switch (behaviour.type) {
    case BehaviourType::kRefuse:
      plan.refuse = true;
      break;
    case BehaviourType::kDelay:
      // Drawn once for each exchange, so the jitter varies from one exchange to the next.
      plan.delay = delayOf(behaviour);
      break;
    case BehaviourType::kHold:
      plan.silence = std::chrono::milliseconds(behaviour.ms);
      break;
    case BehaviourType::kNoAnswer:
      // No silence length is set here; the header has the locator derive it from its own time
      // limit.
      plan.silentUntilDeadline = true;
      break;
    case BehaviourType::kClose:
      plan.replyLimit = behaviour.afterBytes;
      break;
    case BehaviourType::kGarbageLine:
      plan.reply = locatorPortReply("garbage");
      break;
    case BehaviourType::kHttpsOnly:
      // The https port, or the web server's own when none is announced.
      plan.ports = ServicePorts{std::nullopt, ports.https ? ports.https : ports.http};
      break;
    case BehaviourType::kPort:
      // Both entries name the fault's port.
      plan.ports = ServicePorts{behaviour.port, behaviour.port};
      break;
    case BehaviourType::kError:
    case BehaviourType::kStatus:
    case BehaviourType::kGarbage:
    case BehaviourType::kDropData:
      break;  // the web server's; never stored for the locator
  }
  return plan;
}

}  // namespace dmtevbus::simulator
