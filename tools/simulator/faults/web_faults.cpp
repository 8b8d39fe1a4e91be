/*
 * Carries out a fault's WebPlan on a web server reply. It records the fault and any reply cut on
 * the thread's Exchange, waits through Shutdown, and then takes one of three paths. It leaves the
 * request to its handler, or returns a replacement reply for the caller to write after carrying
 * the request out, or writes the fault's reply itself through writeFaultReply.
 */
#include "tools/simulator/faults/web_faults.h"

#include "tools/simulator/http/exchange.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

const char* const kJson = "application/json";

}  // namespace

FaultOutcome applyWebFault(const Fault& fault, RequestKind kind, httplib::Response& res,
                           Shutdown& shutdown) {
  Exchange* current = currentExchange();
  Exchange unused;
  // Outside a request, the settings land on a local Exchange that is then dropped, so no null
  // checks follow.
  Exchange& exchange = current != nullptr ? *current : unused;
  exchange.fault = fault.id;
  const WebPlan plan = planWebExchange(fault, kind);
  // A wait cut short by shutdown, or a silent plan, ends with a limit of 0, so the stream's write
  // sends nothing and the serving loop closes the connection.
  if (plan.wait && (!shutdown.sleepFor(*plan.wait) || plan.silent)) {
    // Nothing of the reply leaves; the connection closes.
    exchange.replyLimit = 0;
    return {true, std::nullopt};
  }
  if (plan.replyLimit) {
    exchange.replyLimit = *plan.replyLimit;
  }
  if (!plan.reply) {
    // With no reply of its own, the request is marked answered only when the plan does not carry
    // it out.
    return {!plan.carryOut, std::nullopt};
  }
  if (plan.carryOut) {
    // The request is carried out first; the caller then writes this reply over the handler's.
    return {false, plan.reply};
  }
  writeFaultReply(fault, *plan.reply, res);
  // Keeps the server from putting an error document in place of a bare status.
  exchange.replyAsIs = plan.reply->asIs;
  return {true, std::nullopt};
}

void writeFaultReply(const Fault& fault, const WebReply& reply, httplib::Response& res) {
  res.status = reply.status;
  if (reply.errorCode) {
    // The message names the fault, e.g. "fault 3 answered with this".
    res.set_content(errorDocument(static_cast<ErrorCode>(*reply.errorCode),
                                  "fault " + std::to_string(fault.id) + " answered with this"),
                    kJson);
  }
  if (reply.garbage) {
    // Clearing the headers leaves only what set_content adds for the garbage body.
    res.headers.clear();
    res.set_content(*reply.garbage, kJson);
  }
}

}  // namespace dmtevbus::simulator
