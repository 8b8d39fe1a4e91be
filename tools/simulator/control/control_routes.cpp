/*
 * Registers the simulator's control API on an HTTP server. routeControl first installs a guard
 * that checks every request with controlRefusal. It then registers the page and the JSON routes
 * for endpoints, values, firmware slots, faults, the request log and reset. Every route is built
 * with one shared RouteRules, whose guard turns a ControlError or a state error thrown by a
 * handler into a JSON error reply, so a handler refuses simply by throwing. The lambdas capture
 * references to the Simulation's members, so that Simulation must outlive the server.
 */
#include "tools/simulator/control/control_routes.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/simulator/control/control_guard.h"
#include "tools/simulator/control/page_routes.h"
#include "tools/simulator/http/http_server.h"
#include "tools/simulator/http/request_values.h"
#include "tools/simulator/http/routes.h"
#include "tools/simulator/json.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

const char* const kJson = "application/json";
// A capture group for one path segment, which has no slash and may be empty; each group becomes
// the next entry of req.matches, numbered from 1.
const std::string kSegment = "([^/]*)";
// GET /api/slots lists at least the slots below this, however many there
// are; a larger slot only while it is not idle.
constexpr uint32_t kSlotsListed = 64;
// A fault or a value is a few hundred bytes at most.
constexpr size_t kLargestBodyBytes = 1024 * 1024;

// A refusal of the control API: its HTTP status and a sentence that names
// the place and the reason.
class ControlError : public std::runtime_error {
 public:
  // Carries the HTTP status of the refusal; the rules' guard replies with it and with what() as
  // the error text.
  ControlError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Only prints the document; the caller keeps ownership of it and frees it.
void replyJson(httplib::Response& res, int status, const cJSON* document) {
  res.status = status;
  res.set_content(printJson(document), kJson);
}

void replyError(httplib::Response& res, int status, const std::string& message) {
  // The reply body is {"error": message}, whatever the status.
  JsonPointer document = ownJson(cJSON_CreateObject());
  addJson(document.get(), "error", cJSON_CreateString(message.c_str()));
  replyJson(res, status, document.get());
}

void replyNothing(httplib::Response& res) {
  // 204 has no body, so no content is set.
  res.status = 204;
}

// A call's refusals become JSON errors and change nothing.
RouteRules callRules() {
  RouteRules rules;
  rules.largestBody = kLargestBodyBytes;
  rules.unrouted = "no call";
  rules.refuse = replyError;
  // Each handler runs inside this guard. A ControlError keeps its own status, a FaultError is a
  // 400 and a StateFileError a 500. A TargetError is a 500 only when storage failed and a 400
  // otherwise. Exceptions of any other type are not caught here.
  rules.guard = [](httplib::Response& res, const std::function<void()>& work) {
    try {
      work();
    } catch (const ControlError& error) {
      replyError(res, error.status(), error.what());
    } catch (const FaultError& error) {
      replyError(res, 400, error.what());
    } catch (const StateFileError& error) {
      replyError(res, 500, error.what());
    } catch (const TargetError& error) {
      // A path or a body the web server would refuse too, or a state file
      // that cannot be written.
      replyError(res, error.code() == ErrorCode::kStorageFailed ? 500 : 400, error.what());
    }
  };
  return rules;
}

const RouteRules& rulesOfCalls() {
  // Built once, on first use, and shared by every route and by finishRoutes, so the reference
  // handed out stays valid for the whole run.
  static const RouteRules rules = callRules();
  return rules;
}

template <typename Work>
httplib::Server::Handler call(Work work) {
  return route(rulesOfCalls(), work);
}

// A call that may take a body (an empty one when the request sends none):
// the body is read whole, or refused, first.
template <typename Work>
httplib::Server::HandlerWithContentReader callWithBody(Work work) {
  return routeWithBody(rulesOfCalls(), work);
}

void addNumber(cJSON* object, const char* name, double value) {
  addJson(object, name, cJSON_CreateNumber(value));
}

cJSON* valueJson(uint32_t first, uint32_t second, uint32_t persistent, uint32_t working) {
  // Held in a JsonPointer while it is being built, so it is freed if building is cut short. For
  // example, valueJson(5, 2, 10, 11) gives {"first":5,"second":2,"persistent":10,"working":11}.
  JsonPointer value = ownJson(cJSON_CreateObject());
  addNumber(value.get(), "first", first);
  addNumber(value.get(), "second", second);
  addNumber(value.get(), "persistent", persistent);
  addNumber(value.get(), "working", working);
  // release passes ownership to the caller, who must attach the object to a document or free it.
  return value.release();
}

cJSON* slotJson(const SlotState& slot) {
  JsonPointer json = ownJson(cJSON_CreateObject());
  addNumber(json.get(), "first", slot.first);
  // The fields depend on the phase: an idle slot has only first and state, a receiving one adds
  // its word count, and a stored one adds its byte size and its CRC-32 as text.
  switch (slot.phase) {
    case SlotState::Phase::kIdle:
      addJson(json.get(), "state", cJSON_CreateString("idle"));
      break;
    case SlotState::Phase::kReceiving:
      addJson(json.get(), "state", cJSON_CreateString("receiving"));
      // cJSON numbers are doubles, so counts above 2^53 would lose precision.
      addNumber(json.get(), "words", static_cast<double>(slot.words));
      break;
    case SlotState::Phase::kStored:
      addJson(json.get(), "state", cJSON_CreateString("stored"));
      addNumber(json.get(), "size", static_cast<double>(slot.bytes));
      addJson(json.get(), "crc32", cJSON_CreateString(crcText(slot.crc32).c_str()));
      break;
  }
  return json.release();
}

cJSON* requestJson(const RequestRecord& record) {
  JsonPointer json = ownJson(cJSON_CreateObject());
  addJson(json.get(), "time", cJSON_CreateString(record.time.c_str()));
  addJson(json.get(), "server", cJSON_CreateString(record.server.c_str()));
  addJson(json.get(), "method", cJSON_CreateString(record.method.c_str()));
  addJson(json.get(), "path", cJSON_CreateString(record.path.c_str()));
  addNumber(json.get(), "status", record.status);
  addNumber(json.get(), "ms", record.ms);
  // A fault of 0 means the request met no fault, and it is shown as null.
  addJson(json.get(), "fault",
          record.fault == 0 ? cJSON_CreateNull()
                            : cJSON_CreateNumber(static_cast<double>(record.fault)));
  return json.release();
}

// A document holding one list: {"<key>": [toJson(item), ...]}.
template <typename Items, typename ToJson>
JsonPointer listDocument(const char* key, const Items& items, ToJson toJson) {
  JsonPointer document = ownJson(cJSON_CreateObject());
  // toJson must return a new cJSON item; addJson takes it into the array, so the returned document
  // owns every item.
  cJSON* list = addJson(document.get(), key, cJSON_CreateArray());
  for (const auto& item : items) {
    addJson(list, nullptr, toJson(item));
  }
  return document;
}

// The value at an address as it stands now, both layers.
cJSON* storedValueJson(ConfigurationStore& store, uint32_t first, uint32_t second) {
  // true reads the persistent layer and false the working one, matching the order of valueJson's
  // arguments.
  return valueJson(first, second, store.read(first, second, true),
                   store.read(first, second, false));
}

// A fault's id from the path; an id that cannot be one names no fault.
uint64_t faultId(const std::string& text) {
  // At most 15 digits, so std::stoull cannot overflow. Empty, non-digit or longer text gets the
  // same 404 as an unknown id rather than a 400; "007", for example, is id 7.
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw ControlError(404, "no fault " + text);
  }
  return std::stoull(text);
}

Fault faultOrRefuse(FaultBook& faults, const std::string& text) {
  // An id that is well formed but absent is refused the same way as one that is malformed.
  std::optional<Fault> fault = faults.find(faultId(text));
  if (!fault) {
    throw ControlError(404, "no fault " + text);
  }
  return *fault;
}

void routeEndpoints(httplib::Server& server, const Endpoints& endpoints) {
  // endpoints is captured by value, so the route keeps its own copy. https_port is null when no
  // HTTPS port is set.
  server.Get("/api/simulator", call([endpoints](const httplib::Request&, httplib::Response& res) {
               JsonPointer document = ownJson(cJSON_CreateObject());
               addJson(document.get(), "address", cJSON_CreateString(endpoints.address.c_str()));
               addNumber(document.get(), "web_port", endpoints.webPort);
               addNumber(document.get(), "locator_port", endpoints.locatorPort);
               addJson(document.get(), "https_port",
                       endpoints.httpsPort ? cJSON_CreateNumber(*endpoints.httpsPort)
                                           : cJSON_CreateNull());
               addNumber(document.get(), "control_port", endpoints.controlPort);
               replyJson(res, 200, document.get());
             }));
}

void routeValues(httplib::Server& server, Simulation& simulation) {
  ConfigurationStore& store = simulation.store;
  server.Get("/api/values", call([&store](const httplib::Request&, httplib::Response& res) {
               JsonPointer document =
                   listDocument("values", store.all(), [](const StoredValue& value) {
                     return valueJson(value.first, value.second, value.persistent, value.working);
                   });
               replyJson(res, 200, document.get());
             }));
  server.Get("/api/values/" + kSegment + "/" + kSegment,
             call([&store](const httplib::Request& req, httplib::Response& res) {
               // Each segment is converted by pathNumber, and a bad one throws before the store is
               // touched.
               uint32_t first = pathNumber(req.matches[1], "first");
               uint32_t second = pathNumber(req.matches[2], "second");
               JsonPointer value = ownJson(storedValueJson(store, first, second));
               replyJson(res, 200, value.get());
             }));
  server.Put("/api/values/" + kSegment + "/" + kSegment + "/" + kSegment,
             callWithBody([&store](const httplib::Request& req, httplib::Response& res,
                                   const std::string& body) {
               uint32_t first = pathNumber(req.matches[1], "first");
               uint32_t second = pathNumber(req.matches[2], "second");
               // The third segment chooses the layer that is written. The reply reads both layers
               // back, so the caller sees the value in each after the write.
               bool persistent = pathFlag(req.matches[3]);
               store.write(first, second, persistent, numberBody(body));
               JsonPointer value = ownJson(storedValueJson(store, first, second));
               replyJson(res, 200, value.get());
             }));
}

void routeSlots(httplib::Server& server, Simulation& simulation) {
  FirmwareSlots& slots = simulation.slots;
  server.Get("/api/slots", call([&slots](const httplib::Request&, httplib::Response& res) {
               // count is the total number of slots, which can be larger than the number of
               // entries listed.
               JsonPointer document = listDocument("slots", slots.states(kSlotsListed), slotJson);
               addNumber(document.get(), "count", static_cast<double>(slots.slotCount()));
               replyJson(res, 200, document.get());
             }));
  server.Get(
      "/api/slots/" + kSegment, call([&slots](const httplib::Request& req, httplib::Response& res) {
        uint32_t first = pathNumber(req.matches[1], "first");
        // An address that is not a slot is refused before state() is asked for it.
        if (!slots.supports(first)) {
          throw ControlError(404, "firmware address " + std::to_string(first) + " is not a slot");
        }
        JsonPointer slot = ownJson(slotJson(slots.state(first)));
        replyJson(res, 200, slot.get());
      }));
}

void routeFaults(httplib::Server& server, Simulation& simulation) {
  FaultBook& faults = simulation.faults;
  server.Get("/api/faults", call([&faults](const httplib::Request&, httplib::Response& res) {
               JsonPointer document = listDocument("faults", faults.list(), faultJson);
               replyJson(res, 200, document.get());
             }));
  server.Post("/api/faults", callWithBody([&faults](const httplib::Request&, httplib::Response& res,
                                                    const std::string& body) {
                // Starts out null, so a body holding a NUL and a body that does not parse both end
                // in the same 400 below.
                JsonPointer fault(nullptr, cJSON_Delete);
                // c_str() would stop at an embedded NUL, and only the text before it would be
                // parsed. Passing true to cJSON_ParseWithOpts also refuses text left over after
                // the JSON value.
                if (body.find('\0') == std::string::npos) {
                  fault.reset(cJSON_ParseWithOpts(body.c_str(), nullptr, true));
                }
                if (fault == nullptr) {
                  throw ControlError(400, "the body is not JSON");
                }
                // The reply shows the fault as faults.add returned it, with status 201.
                JsonPointer stored = ownJson(faultJson(faults.add(parseFault(fault.get(), ""))));
                replyJson(res, 201, stored.get());
              }));
  // callWithBody is used even though the body is ignored, so any body that is sent is read and
  // held to the same size rule.
  server.Delete("/api/faults", callWithBody([&faults](const httplib::Request&,
                                                      httplib::Response& res, const std::string&) {
                  faults.clear();
                  replyNothing(res);
                }));
  server.Get("/api/faults/" + kSegment,
             call([&faults](const httplib::Request& req, httplib::Response& res) {
               JsonPointer fault = ownJson(faultJson(faultOrRefuse(faults, req.matches[1])));
               replyJson(res, 200, fault.get());
             }));
  server.Delete("/api/faults/" + kSegment,
                callWithBody([&faults](const httplib::Request& req, httplib::Response& res,
                                       const std::string&) {
                  // If remove reports false, the fault went between the lookup and the removal,
                  // and it is refused the same way as an unknown id.
                  if (!faults.remove(faultOrRefuse(faults, req.matches[1]).id)) {
                    throw ControlError(404, "no fault " + std::string(req.matches[1]));
                  }
                  replyNothing(res);
                }));
}

void routeRequests(httplib::Server& server, Simulation& simulation) {
  RequestRing& requests = simulation.requests;
  server.Get("/api/requests", call([&requests](const httplib::Request&, httplib::Response& res) {
               JsonPointer document = listDocument("requests", requests.list(), requestJson);
               replyJson(res, 200, document.get());
             }));
  server.Delete("/api/requests",
                callWithBody([&requests](const httplib::Request&, httplib::Response& res,
                                         const std::string&) {
                  // Only the request log is emptied; values, slots and faults stay as they are.
                  requests.clear();
                  replyNothing(res);
                }));
}

void routeReset(httplib::Server& server, Simulation& simulation) {
  server.Post("/api/reset", callWithBody([&simulation](const httplib::Request&,
                                                       httplib::Response& res, const std::string&) {
                // The values first: a state file that can no longer be read
                // refuses the reset before anything has changed.
                simulation.store.load();
                // Once the values have loaded, the slots, faults and request log are all set back
                // to their starting state.
                simulation.slots.reset();
                simulation.faults.clear();
                simulation.requests.clear();
                replyNothing(res);
              }));
}

}  // namespace

void routeControl(HttpServer& server, Simulation& simulation, const Endpoints& endpoints,
                  const std::string& token) {
  // The access rules are built once from the endpoints and the token. The guard returns false to
  // let a request go on to its route, and true once it has written a refusal itself.
  server.guardWith([access = ControlAccess{endpoints.address, endpoints.controlPort, token}](
                       const httplib::Request& req, httplib::Response& res) {
    std::optional<ControlRefusal> refusal = controlRefusal(req, access);
    if (!refusal) {
      return false;
    }
    replyError(res, refusal->status, refusal->message);
    if (refusal->status == 401) {
      // A 401 names the Bearer scheme it expects, as HTTP asks of that status.
      res.set_header("WWW-Authenticate", "Bearer realm=\"dmtevbus-target\"");
    }
    return true;
  });
  // Registered after the guard; finishRoutes comes last, after every route, with the same shared
  // rules.
  routePage(server);
  routeEndpoints(server, endpoints);
  routeValues(server, simulation);
  routeSlots(server, simulation);
  routeFaults(server, simulation);
  routeRequests(server, simulation);
  routeReset(server, simulation);
  finishRoutes(server, rulesOfCalls());
}

}  // namespace dmtevbus::simulator
