// Faults: what a misbehaving target does to the requests that match, when,
// and how often it has done it; read from and written as JSON, for the
// control API and the --scenario file.
#pragma once

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dmtevbus::simulator {

// The requests a fault can match: the six resources and the locator query.
enum class RequestKind {
  kConfigurationRead,
  kConfigurationWrite,
  kSupports,
  kStart,
  kWrite,
  kStop,
  kLocator,
};

struct FaultMatch {
  RequestKind kind = RequestKind::kConfigurationRead;
  // The path's first number (the firmware address for firmware kinds) and,
  // for configuration kinds, its second; unset matches any.
  std::optional<uint32_t> first;
  std::optional<uint32_t> second;
};

// What a fault does; each has its entry in kBehaviours (behaviours.cpp),
// in this order.
enum class BehaviourType {
  kDelay,        // wait, then serve as usual
  kError,        // the target's error document with a code and a status
  kStatus,       // a bare status, no body
  kGarbage,      // carried out, but a 200 reply whose body does not decode
  kClose,        // close the connection after some bytes of the reply
  kHold,         // answer nothing for a while, then close
  kNoAnswer,     // locator: read the request, answer nothing
  kGarbageLine,  // locator: a reply line that is not a port
  kRefuse,       // locator: close at once, without reading
  kHttpsOnly,    // locator: no http service, https on its port
  kPort,         // locator: name another port
  kDropData,     // the usual success reply, and nothing carried out
  kCount,        // not a behaviour: how many there are
};

enum class GarbageBody {
  kNotJson,     // text that is not JSON
  kOutOfRange,  // a number outside 0..4294967295
  kWrongType,   // true where a number belongs, a number where a boolean does
};

struct FaultBehaviour {
  BehaviourType type = BehaviourType::kDelay;
  uint32_t ms = 0;        // delay, hold
  uint32_t jitterMs = 0;  // delay: the wait varies by up to this either way
  int32_t code = -1;      // error
  int status = 200;       // error, status
  GarbageBody body = GarbageBody::kNotJson;
  uint32_t afterBytes = 0;  // close
  uint16_t port = 0;        // port
};

enum class TriggerType {
  kAlways,
  kNext,   // the next `count` matching requests
  kEvery,  // every `count`th matching request ("n" in older text)
  kAfter,  // every matching request after the first `count`
};

struct FaultTrigger {
  TriggerType type = TriggerType::kAlways;
  uint32_t count = 0;
};

struct Fault {
  uint64_t id = 0;
  FaultMatch match;
  FaultBehaviour behaviour;
  FaultTrigger trigger;
  // Requests that matched it, and how many of them it fired for.
  uint64_t matched = 0;
  uint64_t fired = 0;
};

// The wait a delay asks for this time: ms, moved by a random amount of up
// to jitter_ms either way (never below 0).
std::chrono::milliseconds delayOf(const FaultBehaviour& behaviour);

// A fault's text is wrong; what() names the place (e.g.
// "faults[1].trigger.count") and the reason.
class FaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault as given to the control API or in a scenario (no id, no fired).
// place prefixes the places in messages ("" for a whole document).
Fault parseFault(const cJSON* item, const std::string& place);
// A --scenario document: {"faults": [fault, ...]}.
std::vector<Fault> parseScenario(const std::string& text);
// A fault as the control API shows it, id and fired included. Throws
// std::bad_alloc.
cJSON* faultJson(const Fault& fault);

const char* kindName(RequestKind kind);
// Whether the kind's path has a second number (the configuration kinds).
bool isConfigurationKind(RequestKind kind);
// Whether a request of the kind brings data for the target to keep (a
// value, a block).
bool carriesData(RequestKind kind);

}  // namespace dmtevbus::simulator
