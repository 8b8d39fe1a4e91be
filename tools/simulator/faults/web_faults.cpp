#include "tools/simulator/faults/web_faults.h"

#include "tools/simulator/http/exchange.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

const char* const kJson = "application/json";

// Whether the resource's normal reply is a boolean (else a number, or
// nothing, where a number is what a body would hold).
bool repliesBoolean(RequestKind kind) {
  return kind == RequestKind::kSupports || kind == RequestKind::kStart ||
         kind == RequestKind::kStop;
}

const char* garbageBody(GarbageBody body, RequestKind kind) {
  switch (body) {
    case GarbageBody::kNotJson:
      return "this is not JSON";
    case GarbageBody::kOutOfRange:
      return "4294967296";
    case GarbageBody::kWrongType:
      break;
  }
  return repliesBoolean(kind) ? "1" : "true";
}

// Nothing of the reply leaves; the connection closes.
void closeWithoutReply(Exchange& exchange) {
  exchange.replyLimit = 0;
}

}  // namespace

FaultOutcome applyWebFault(const Fault& fault, RequestKind kind, httplib::Response& res,
                           Shutdown& shutdown) {
  Exchange* current = currentExchange();
  Exchange unused;
  Exchange& exchange = current != nullptr ? *current : unused;
  exchange.fault = fault.id;
  const FaultBehaviour& behaviour = fault.behaviour;
  switch (behaviour.type) {
    case BehaviourType::kDelay:
      if (!shutdown.sleepFor(delayOf(behaviour))) {
        closeWithoutReply(exchange);
        return FaultOutcome::kAnswered;
      }
      return FaultOutcome::kCarryOut;
    case BehaviourType::kError:
      res.status = behaviour.status;
      res.set_content(errorDocument(static_cast<ErrorCode>(behaviour.code),
                                    "fault " + std::to_string(fault.id) + " answered with this"),
                      kJson);
      exchange.replyAsIs = true;
      return FaultOutcome::kAnswered;
    case BehaviourType::kStatus:
      res.status = behaviour.status;
      exchange.replyAsIs = true;
      return FaultOutcome::kAnswered;
    case BehaviourType::kGarbage:
      if (carriesData(kind)) {
        return FaultOutcome::kCarryOutGarbled;
      }
      garbleReply(fault, kind, res);
      return FaultOutcome::kAnswered;
    case BehaviourType::kDropData:
      // A value's or a block's success reply is an empty 200.
      res.status = 200;
      return FaultOutcome::kAnswered;
    case BehaviourType::kClose:
      // The request is carried out; its reply is lost on the way.
      exchange.replyLimit = behaviour.afterBytes;
      return FaultOutcome::kCarryOut;
    case BehaviourType::kHold:
      shutdown.sleepFor(std::chrono::milliseconds(behaviour.ms));
      closeWithoutReply(exchange);
      return FaultOutcome::kAnswered;
    case BehaviourType::kNoAnswer:
    case BehaviourType::kGarbageLine:
    case BehaviourType::kRefuse:
    case BehaviourType::kHttpsOnly:
    case BehaviourType::kPort:
      break;  // the locator's; never stored for a web kind
  }
  return FaultOutcome::kCarryOut;
}

void garbleReply(const Fault& fault, RequestKind kind, httplib::Response& res) {
  res.status = 200;
  res.headers.clear();
  res.set_content(garbageBody(fault.behaviour.body, kind), kJson);
}

}  // namespace dmtevbus::simulator
