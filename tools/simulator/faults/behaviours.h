// Everything a fault behaviour is, as one entry per behaviour in the table
// of behaviours.cpp: its name, the requests it can take, its fields read
// and written, and what it does to a request of the web server and to an
// exchange of the locator.
//
// What a behaviour does is a plan of plain data, which the server carries
// out: web_faults.cpp for the web server, the locator itself. So the fault
// model, its tests and the state library that links it need neither
// cpp-httplib nor the sockets; only the program links what carries plans
// out.
#pragma once

#include <cjson/cJSON.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/simulator/faults/fault.h"
// ServicePorts only, a plain record: nothing of the locator is linked.
#include "tools/simulator/locator/locator_reply.h"

namespace dmtevbus::simulator {

// A reply a fault makes in place of the resource's own.
struct WebReply {
  int status = 200;
  // The target's error document with this code as the body.
  std::optional<int32_t> errorCode;
  // A body that does not decode, sent as JSON in place of the reply and
  // its headers.
  std::optional<std::string> garbage;
  // Meant as it is: a bare status gets no error document.
  bool asIs = false;
};

// What a fired fault does to a request of the web server.
struct WebPlan {
  // Wait this long first; a stop during the wait ends the exchange
  // without a reply.
  std::optional<std::chrono::milliseconds> wait;
  // After the wait, close without a reply.
  bool silent = false;
  // Whether the request is carried out. With a reply below, the fault's
  // reply replaces the one the request got; without, the reply is the
  // usual one.
  bool carryOut = true;
  std::optional<WebReply> reply;
  // Send no more than this many bytes of the reply, then close.
  std::optional<size_t> replyLimit;
};

// What a fired fault does to one exchange of the locator.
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
  // What the locator names, and a Port= line holding this text in place of
  // a port.
  ServicePorts ports;
  std::optional<std::string> portText;
  // Send no more than this many bytes of the reply.
  std::optional<size_t> replyLimit;
};

// The plan for a web request of the kind that the fault fired for.
WebPlan planWebExchange(const Fault& fault, RequestKind kind);

// The plan for a locator exchange under the fault (none: the usual
// exchange), with the ports the locator names without faults.
LocatorPlan planLocatorExchange(const std::optional<Fault>& fault, const ServicePorts& ports);

// A fault's "behaviour" object, for requests of the kind. Throws FaultError.
FaultBehaviour parseBehaviour(const cJSON* item, const std::string& place, RequestKind kind);
// Adds the behaviour's type and its fields to its JSON object. Throws
// std::bad_alloc.
void addBehaviourFields(cJSON* object, const FaultBehaviour& behaviour);

}  // namespace dmtevbus::simulator
