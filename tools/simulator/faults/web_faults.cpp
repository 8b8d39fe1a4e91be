#include "tools/simulator/faults/web_faults.h"

#include "tools/simulator/faults/behaviours.h"
#include "tools/simulator/http/exchange.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

const char* const kJson = "application/json";

void writeReply(const Fault& fault, const WebReply& reply, httplib::Response& res) {
  res.status = reply.status;
  if (reply.errorCode) {
    res.set_content(errorDocument(static_cast<ErrorCode>(*reply.errorCode),
                                  "fault " + std::to_string(fault.id) + " answered with this"),
                    kJson);
  }
  if (reply.garbage) {
    res.headers.clear();
    res.set_content(*reply.garbage, kJson);
  }
}

}  // namespace

FaultOutcome applyWebFault(const Fault& fault, RequestKind kind, httplib::Response& res,
                           Shutdown& shutdown) {
  Exchange* current = currentExchange();
  Exchange unused;
  Exchange& exchange = current != nullptr ? *current : unused;
  exchange.fault = fault.id;
  const WebPlan plan = planWebExchange(fault, kind);
  if (plan.wait && (!shutdown.sleepFor(*plan.wait) || plan.silent)) {
    // Nothing of the reply leaves; the connection closes.
    exchange.replyLimit = 0;
    return FaultOutcome::kAnswered;
  }
  if (plan.replyLimit) {
    exchange.replyLimit = *plan.replyLimit;
  }
  if (!plan.reply) {
    return plan.carryOut ? FaultOutcome::kCarryOut : FaultOutcome::kAnswered;
  }
  if (plan.carryOut) {
    return FaultOutcome::kCarryOutGarbled;
  }
  writeReply(fault, *plan.reply, res);
  exchange.replyAsIs = plan.reply->asIs;
  return FaultOutcome::kAnswered;
}

void garbleReply(const Fault& fault, RequestKind kind, httplib::Response& res) {
  const WebPlan plan = planWebExchange(fault, kind);
  if (plan.reply) {
    writeReply(fault, *plan.reply, res);
  }
}

}  // namespace dmtevbus::simulator
