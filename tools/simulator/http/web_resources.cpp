/*
 * Routes the web server's REST resources and ties each one to the fault table, the routing rules
 * and the request log. Every resource handler is built through route or routeWithBody, so its work
 * runs inside resourceRules' guard. serve then parses the path segments, fires any matching fault,
 * and lets that fault answer the request, replace the reply or leave it alone; it also turns a
 * TargetError into an error document. serveResources registers the resources first and
 * finishRoutes after them, so the shared refusals only see what no resource took. The logger
 * installed last writes one log line and one ring entry per request, using the current Exchange.
 */
#include "tools/simulator/http/web_resources.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tools/simulator/faults/web_faults.h"
#include "tools/simulator/http/exchange.h"
#include "tools/simulator/http/http_server.h"
#include "tools/simulator/http/request_values.h"
#include "tools/simulator/http/routes.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

// Each route pattern appends fixed words and kSegment captures to this prefix, and the captures
// become req.matches[1], [2] and [3] in order.
const std::string kPrefix = "/kinoVectorTEV/v1/";
// One path segment: whatever it holds is judged by the handler, so that a
// malformed number gets a 400 that says so rather than a 404.
const std::string kSegment = "([^/]*)";
const char* const kJson = "application/json";

// Writes an error document with the status httpStatusOf gives for the code; the guard, serve and
// refuseWithStatus all use it.
void refuse(httplib::Response& res, ErrorCode code, const std::string& message) {
  res.status = httpStatusOf(code);
  res.set_content(errorDocument(code, message), kJson);
}

// The connection the request came on, which owns what it starts.
uint64_t connectionOf() {
  // Gives 0 when currentExchange() returns null.
  Exchange* exchange = currentExchange();
  return exchange == nullptr ? 0 : exchange->connection;
}

// A refusal as an error document: the code that goes with the status.
void refuseWithStatus(httplib::Response& res, int status, const std::string& message) {
  // Maps the statuses that httplib or the server refuse with to error codes; for example 414
  // becomes kPathTooLong, while 405 or any status not listed stays kInternal.
  static constexpr std::pair<int, ErrorCode> kCodes[] = {
      {400, ErrorCode::kBadRequest},     {404, ErrorCode::kUnknownResource},
      {408, ErrorCode::kRequestTimeout}, {413, ErrorCode::kImageTooLarge},
      {414, ErrorCode::kPathTooLong},    {431, ErrorCode::kHeadTooLarge},
      {503, ErrorCode::kBusy},
  };
  ErrorCode code = ErrorCode::kInternal;
  for (const auto& [known, knownCode] : kCodes) {
    if (known == status) {
      code = knownCode;
    }
  }
  refuse(res, code, message);
}

// Only TargetError is turned into an error document here; any other exception leaves the guard for
// finishRoutes' exception handler.
RouteRules resourceRules() {
  RouteRules rules;
  rules.largestBody = kLargestBodyBytes;
  rules.unrouted = "no resource";
  rules.refuse = refuseWithStatus;
  rules.guard = [](httplib::Response& res, const std::function<void()>& work) {
    try {
      work();
    } catch (const TargetError& error) {
      refuse(res, error.code(), error.what());
    }
  };
  return rules;
}

// Reads every path segment, so that a malformed path is refused before any
// fault sees it, lets a fault that fires take the request over, and
// carries the request out unless the fault answered it. A TargetError
// becomes its error document.
template <typename Work>
void serve(Simulation& simulation, RequestKind kind, const httplib::Request& req,
           httplib::Response& res, Work work) {
  // Parsing happens here even though the work parses again, so that a malformed segment throws
  // before any fault fires; that throw comes before the try below, so the route's guard catches
  // it.
  uint32_t first = pathNumber(req.matches[1], "first");
  uint32_t second = 0;
  // Configuration paths carry first, second and a flag; a firmware write carries first and a
  // count; the other kinds carry first only, so second stays 0 when their faults are matched.
  if (isConfigurationKind(kind)) {
    second = pathNumber(req.matches[2], "second");
    pathFlag(req.matches[3]);
  } else if (kind == RequestKind::kWrite) {
    pathNumber(req.matches[2], "count");
  }
  // A fault that returns a replacement is written over the reply only after the work has run, so
  // the work's effect on the store or slots still takes place.
  std::optional<Fault> fired = simulation.faults.fire(kind, first, second);
  const FaultOutcome outcome =
      fired ? applyWebFault(*fired, kind, res, simulation.shutdown) : FaultOutcome{};
  if (outcome.answered) {
    return;
  }
  // This is caught here as well as in the guard, so that a fault's replacement is still written
  // after a refused request.
  try {
    work();
  } catch (const TargetError& error) {
    refuse(res, error.code(), error.what());
  }
  if (outcome.replacement) {
    writeFaultReply(*fired, *outcome.replacement, res);
  }
}

// Runs a resource of the kind: faults first, then its work.
template <typename Work>
httplib::Server::Handler resource(const RouteRules& rules, Simulation& simulation, RequestKind kind,
                                  Work work) {
  return route(rules,
               [&simulation, kind, work](const httplib::Request& req, httplib::Response& res) {
                 serve(simulation, kind, req, res, [&] { work(req, res); });
               });
}

// The same for a resource that takes a body: the body is read whole (or
// refused) before faults and the work see the request.
template <typename Work>
httplib::Server::HandlerWithContentReader resourceWithBody(const RouteRules& rules,
                                                           Simulation& simulation, RequestKind kind,
                                                           Work work) {
  // routeWithBody reads the body before this lambda runs, so a body that is too large is refused
  // without any fault firing for it.
  return routeWithBody(
      rules, [&simulation, kind, work](const httplib::Request& req, httplib::Response& res,
                                       const std::string& body) {
        serve(simulation, kind, req, res, [&] { work(req, res, body); });
      });
}

void reply(httplib::Response& res, const std::string& json) {
  res.set_content(json, kJson);
}

// Returns the literal JSON booleans, which are sent as the whole reply body.
const char* boolText(bool value) {
  return value ? "true" : "false";
}

// The code of an error document, for the log; empty for other replies.
std::string errorCodeIn(const std::string& body) {
  const std::string key = "\"code\": ";
  // Only a body that begins exactly with this error-document prefix counts; the code is then the
  // text between the key and the next comma.
  if (body.rfind("{\n   \"kdx_obj_type\": \"kdx_error\"", 0) != 0) {
    return "";
  }
  size_t at = body.find(key);
  if (at == std::string::npos) {
    return "";
  }
  size_t end = body.find(',', at);
  return body.substr(at + key.size(), end - at - key.size());
}

// One log line and one ring entry for a request that was answered (or, by
// a fault, was not).
void logRequest(Simulation& simulation, const httplib::Request& req, const httplib::Response& res) {
  Exchange* exchange = currentExchange();
  // A reply limit of zero means the client got nothing, so the line says "no reply", no error code
  // is added and the ring records status 0.
  const bool unanswered = exchange != nullptr && exchange->replyLimit && *exchange->replyLimit == 0;
  std::string line = "web " + req.remote_addr + " " + req.method + " " + quoted(req.path) + " ";
  line += unanswered
              ? "no reply"
              : std::to_string(res.status) + " " + std::to_string(res.body.size()) + " bytes";
  std::string code = errorCodeIn(res.body);
  if (!code.empty() && !unanswered) {
    line += " code " + code;
  }
  // Without an Exchange there is no arrival time or fault to record, so only the log line is
  // written.
  if (exchange == nullptr) {
    simulation.log.request(line);
    return;
  }
  if (exchange->fault != 0) {
    line += " fault " + std::to_string(exchange->fault);
    // A nonzero limit adds how many bytes were sent before the connection was closed.
    if (exchange->replyLimit && !unanswered) {
      line += ", closed after " + std::to_string(*exchange->replyLimit) + " bytes";
    }
  }
  simulation.log.request(line);
  RequestRecord record;
  record.time = timestamp(exchange->arrived);
  record.server = "web";
  record.method = req.method;
  record.path = req.path;
  record.status = unanswered ? 0 : res.status;
  record.ms = millisecondsSince(exchange->started);
  record.fault = exchange->fault;
  simulation.requests.add(std::move(record));
}

}  // namespace

void serveResources(HttpServer& server, Simulation& simulation) {
  // Each handler copies these rules, so this local may end here; store, slots and log are captured
  // by reference instead.
  const RouteRules rules = resourceRules();
  ConfigurationStore& store = simulation.store;
  FirmwareSlots& slots = simulation.slots;
  // The same pattern serves both GET and PUT: a first number, a second number and the persistent
  // flag.
  const std::string configuration =
      kPrefix + "ConfigurationData/" + kSegment + "/" + kSegment + "/" + kSegment;
  server.Get(configuration, resource(rules, simulation, RequestKind::kConfigurationRead,
                                     [&store](const httplib::Request& req, httplib::Response& res) {
                                       uint32_t first = pathNumber(req.matches[1], "first");
                                       uint32_t second = pathNumber(req.matches[2], "second");
                                       bool persistent = pathFlag(req.matches[3]);
                                       reply(res,
                                             std::to_string(store.read(first, second, persistent)));
                                     }));
  server.Put(configuration,
             resourceWithBody(rules, simulation, RequestKind::kConfigurationWrite,
                              [&store](const httplib::Request& req, httplib::Response& res,
                                       const std::string& body) {
                                uint32_t first = pathNumber(req.matches[1], "first");
                                uint32_t second = pathNumber(req.matches[2], "second");
                                bool persistent = pathFlag(req.matches[3]);
                                store.write(first, second, persistent, numberBody(body));
                                res.status = 200;
                              }));

  server.Get(kPrefix + "firmware/SupportsDownload/" + kSegment,
             resource(rules, simulation, RequestKind::kSupports,
                      [&slots](const httplib::Request& req, httplib::Response& res) {
                        reply(res, boolText(slots.supports(pathNumber(req.matches[1], "first"))));
                      }));
  server.Get(kPrefix + "firmware/StartDownload/" + kSegment,
             resource(rules, simulation, RequestKind::kStart,
                      [&slots](const httplib::Request& req, httplib::Response& res) {
                        // The starting connection is handed to the slots, and Write and
                        // StopDownload pass their own connection as well.
                        slots.start(pathNumber(req.matches[1], "first"), connectionOf());
                        reply(res, "true");
                      }));
  server.Put(kPrefix + "firmware/Write/" + kSegment + "/" + kSegment,
             resourceWithBody(rules, simulation, RequestKind::kWrite,
                              [&slots](const httplib::Request& req, httplib::Response& res,
                                       const std::string& body) {
                                uint32_t first = pathNumber(req.matches[1], "first");
                                uint32_t count = pathNumber(req.matches[2], "count");
                                // The slot is checked before the body is parsed as count words, so
                                // an unknown slot is refused ahead of a malformed body.
                                slots.requireSlot(first);
                                slots.write(first, connectionOf(), wordArrayBody(body, count));
                                res.status = 200;
                              }));
  Log& log = simulation.log;
  server.Get(kPrefix + "firmware/StopDownload/" + kSegment,
             resource(rules, simulation, RequestKind::kStop,
                      [&slots, &log](const httplib::Request& req, httplib::Response& res) {
                        uint32_t first = pathNumber(req.matches[1], "first");
                        // stop returns the stored path, the size and the CRC-32, which go to the
                        // event log before the reply is sent.
                        StoredImage stored = slots.stop(first, connectionOf());
                        log.event("firmware " + std::to_string(first) + " stored in " +
                                  stored.path + ": " + std::to_string(stored.bytes) +
                                  " bytes, CRC-32 " + crcText(stored.crc32));
                        reply(res, "true");
                      }));

  // This must follow every resource, so that the resources take precedence over its catch-all
  // handling.
  finishRoutes(server, rules);

  // httplib calls this after each handler, so it sees the final response, including any reply a
  // fault wrote.
  server.set_logger([&simulation](const httplib::Request& req, const httplib::Response& res) {
    logRequest(simulation, req, res);
  });
}

}  // namespace dmtevbus::simulator
