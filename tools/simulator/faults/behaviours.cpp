#include "tools/simulator/faults/behaviours.h"

#include <iterator>
#include <stdexcept>

#include "tools/simulator/faults/fault_fields.h"
#include "tools/simulator/json.h"

namespace dmtevbus::simulator {

namespace {

constexpr uint32_t kLongestWaitMs = 600000;

const Named<GarbageBody> kGarbageBodies[] = {
    {"not-json", GarbageBody::kNotJson},
    {"out-of-range", GarbageBody::kOutOfRange},
    {"wrong-type", GarbageBody::kWrongType},
};

// Which requests a behaviour can take.
enum class Reach {
  kAny,        // the resources and the locator
  kResources,  // the six resources only
  kData,       // configuration-write and write only
  kLocator,    // the locator only
};

constexpr bool reachesWeb(Reach reach) {
  return reach != Reach::kLocator;
}

constexpr bool reachesLocator(Reach reach) {
  return reach == Reach::kAny || reach == Reach::kLocator;
}

// One behaviour: its name, the requests it can take, its own fields, read
// and written in the same order, and its step for each server it reaches
// (null for one it does not).
struct BehaviourEntry {
  BehaviourType type;
  const char* name;
  Reach reach;
  void (*parse)(Fields& fields, FaultBehaviour& behaviour);
  void (*print)(cJSON* json, const FaultBehaviour& behaviour);
  void (*web)(const FaultBehaviour& behaviour, RequestKind kind, WebPlan& plan);
  void (*locator)(const FaultBehaviour& behaviour, LocatorPlan& plan);
};

// The status of an error or a bare status: one that HTTP lets a final
// reply with a body (or an empty one) have. A 1xx is no final reply, and
// 204 and 304 forbid a body, so clients would disagree on what they saw.
int replyStatus(Fields& fields) {
  const int status = static_cast<int>(fields.number("status", 100, 599));
  if (status < 200 || status == 204 || status == 304) {
    refuse(fields.placeOf("status"),
           "must not be " + std::to_string(status) +
               ": HTTP allows no body with 1xx, 204 and 304, and clients disagree on such replies");
  }
  return status;
}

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

void noFields(Fields&, FaultBehaviour&) {}
void printNoFields(cJSON*, const FaultBehaviour&) {}

// In the BehaviourType's order, which is the order the "must be one of"
// message names them in. A new behaviour is its BehaviourType and one
// entry here; the checks below refuse to build without it.
constexpr BehaviourEntry kBehaviours[] = {
    {BehaviourType::kDelay, "delay", Reach::kAny,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.ms = fields.number("ms", 0, kLongestWaitMs);
       behaviour.jitterMs = fields.number("jitter_ms", 0, kLongestWaitMs, 0);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "ms", behaviour.ms);
       addNumber(json, "jitter_ms", behaviour.jitterMs);
     },
     [](const FaultBehaviour& behaviour, RequestKind, WebPlan& plan) {
       plan.wait = delayOf(behaviour);
     },
     [](const FaultBehaviour& behaviour, LocatorPlan& plan) { plan.delay = delayOf(behaviour); }},
    {BehaviourType::kError, "error", Reach::kResources,
     [](Fields& fields, FaultBehaviour& behaviour) {
       const cJSON* code = fields.required("code");
       if (!wholeNumberWithin(code, -2147483648.0, -1)) {
         refuse(fields.placeOf("code"), "must be a whole number from -2147483648 to -1");
       }
       behaviour.code = static_cast<int32_t>(code->valuedouble);
       behaviour.status = replyStatus(fields);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "code", behaviour.code);
       addNumber(json, "status", behaviour.status);
     },
     [](const FaultBehaviour& behaviour, RequestKind, WebPlan& plan) {
       plan.carryOut = false;
       plan.reply = WebReply{behaviour.status, behaviour.code, std::nullopt, true};
     },
     nullptr},
    {BehaviourType::kStatus, "status", Reach::kResources,
     [](Fields& fields, FaultBehaviour& behaviour) { behaviour.status = replyStatus(fields); },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "status", behaviour.status);
     },
     [](const FaultBehaviour& behaviour, RequestKind, WebPlan& plan) {
       plan.carryOut = false;
       plan.reply = WebReply{behaviour.status, std::nullopt, std::nullopt, true};
     },
     nullptr},
    {BehaviourType::kGarbage, "garbage", Reach::kResources,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.body = fields.choice("body", kGarbageBodies);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addText(json, "body", nameOf(kGarbageBodies, behaviour.body));
     },
     // A request that brings data (a value, a block) is carried out and
     // only its reply garbled, so that a 200 never hides lost data
     // (drop-data is that fault); any other is not carried out.
     [](const FaultBehaviour& behaviour, RequestKind kind, WebPlan& plan) {
       plan.carryOut = carriesData(kind);
       plan.reply = WebReply{200, std::nullopt, garbageBody(behaviour.body, kind), false};
     },
     nullptr},
    {BehaviourType::kClose, "close", Reach::kAny,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.afterBytes = fields.number("after_bytes", 0, 4294967295u, 0);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "after_bytes", behaviour.afterBytes);
     },
     // The request is carried out; its reply is lost on the way.
     [](const FaultBehaviour& behaviour, RequestKind, WebPlan& plan) {
       plan.replyLimit = behaviour.afterBytes;
     },
     [](const FaultBehaviour& behaviour, LocatorPlan& plan) {
       plan.replyLimit = behaviour.afterBytes;
     }},
    {BehaviourType::kHold, "hold", Reach::kAny,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.ms = fields.number("ms", 1, kLongestWaitMs);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) { addNumber(json, "ms", behaviour.ms); },
     [](const FaultBehaviour& behaviour, RequestKind, WebPlan& plan) {
       plan.wait = std::chrono::milliseconds(behaviour.ms);
       plan.silent = true;
       plan.carryOut = false;
     },
     [](const FaultBehaviour& behaviour, LocatorPlan& plan) {
       plan.silence = std::chrono::milliseconds(behaviour.ms);
     }},
    {BehaviourType::kNoAnswer, "no-answer", Reach::kLocator, noFields, printNoFields, nullptr,
     [](const FaultBehaviour&, LocatorPlan& plan) { plan.silentUntilDeadline = true; }},
    {BehaviourType::kGarbageLine, "garbage-line", Reach::kLocator, noFields, printNoFields, nullptr,
     [](const FaultBehaviour&, LocatorPlan& plan) { plan.portText = "garbage"; }},
    {BehaviourType::kRefuse, "refuse", Reach::kLocator, noFields, printNoFields, nullptr,
     [](const FaultBehaviour&, LocatorPlan& plan) { plan.refuse = true; }},
    {BehaviourType::kHttpsOnly, "https-only", Reach::kLocator, noFields, printNoFields, nullptr,
     // The https port, or the web server's own when none is announced.
     [](const FaultBehaviour&, LocatorPlan& plan) {
       plan.ports =
           ServicePorts{std::nullopt, plan.ports.https ? plan.ports.https : plan.ports.http};
     }},
    {BehaviourType::kPort, "port", Reach::kLocator,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.port = static_cast<uint16_t>(fields.number("port", 1, 65535));
     },
     [](cJSON* json, const FaultBehaviour& behaviour) { addNumber(json, "port", behaviour.port); },
     nullptr,
     [](const FaultBehaviour& behaviour, LocatorPlan& plan) {
       plan.ports = ServicePorts{behaviour.port, behaviour.port};
     }},
    {BehaviourType::kDropData, "drop-data", Reach::kData, noFields, printNoFields,
     // A value's or a block's success reply is an empty 200.
     [](const FaultBehaviour&, RequestKind, WebPlan& plan) {
       plan.carryOut = false;
       plan.reply = WebReply{};
     },
     nullptr},
};

constexpr bool eachBehaviourHasItsEntry() {
  if (std::size(kBehaviours) != static_cast<size_t>(BehaviourType::kCount)) {
    return false;
  }
  for (size_t i = 0; i < std::size(kBehaviours); ++i) {
    if (static_cast<size_t>(kBehaviours[i].type) != i) {
      return false;
    }
  }
  return true;
}
static_assert(eachBehaviourHasItsEntry(),
              "kBehaviours holds one entry per BehaviourType, in the enum's order");

constexpr bool eachEntryActsWhereItReaches() {
  for (const BehaviourEntry& entry : kBehaviours) {
    if (entry.parse == nullptr || entry.print == nullptr ||
        (entry.web != nullptr) != reachesWeb(entry.reach) ||
        (entry.locator != nullptr) != reachesLocator(entry.reach)) {
      return false;
    }
  }
  return true;
}
static_assert(eachEntryActsWhereItReaches(),
              "a behaviour has a step for each server it reaches, and none for the others");

const BehaviourEntry& entryOf(BehaviourType type) {
  const auto index = static_cast<size_t>(type);
  if (index >= std::size(kBehaviours)) {
    throw std::logic_error("a behaviour without an entry");
  }
  return kBehaviours[index];
}

BehaviourType behaviourChoice(Fields& fields) {
  const char* text = cJSON_GetStringValue(fields.required("type"));
  std::string names;
  for (const BehaviourEntry& entry : kBehaviours) {
    if (text != nullptr && std::string(text) == entry.name) {
      return entry.type;
    }
    names += std::string(names.empty() ? "" : ", ") + entry.name;
  }
  refuse(fields.placeOf("type"), "must be one of " + names);
}

// Why the behaviour cannot take requests of the kind; empty when it can.
std::string outOfReach(const BehaviourEntry& entry, RequestKind kind) {
  const std::string name = entry.name;
  if (kind == RequestKind::kLocator) {
    return reachesLocator(entry.reach) ? "" : name + " does not apply to the locator";
  }
  if (entry.reach == Reach::kLocator) {
    return name + " applies to the locator only";
  }
  if (entry.reach == Reach::kData && !carriesData(kind)) {
    return name + " applies to configuration-write and write only";
  }
  return "";
}

}  // namespace

WebPlan planWebExchange(const Fault& fault, RequestKind kind) {
  WebPlan plan;
  // parseBehaviour keeps a behaviour from the requests it does not reach.
  if (auto web = entryOf(fault.behaviour.type).web) {
    web(fault.behaviour, kind, plan);
  }
  return plan;
}

LocatorPlan planLocatorExchange(const std::optional<Fault>& fault, const ServicePorts& ports) {
  LocatorPlan plan;
  plan.ports = ports;
  if (fault) {
    if (auto locator = entryOf(fault->behaviour.type).locator) {
      locator(fault->behaviour, plan);
    }
  }
  return plan;
}

FaultBehaviour parseBehaviour(const cJSON* item, const std::string& place, RequestKind kind) {
  Fields fields(item, place);
  FaultBehaviour behaviour;
  behaviour.type = behaviourChoice(fields);
  const BehaviourEntry& entry = entryOf(behaviour.type);
  const std::string reason = outOfReach(entry, kind);
  if (!reason.empty()) {
    refuse(fields.placeOf("type"), reason);
  }
  entry.parse(fields, behaviour);
  fields.finish(std::string("the ") + entry.name + " behaviour");
  return behaviour;
}

void addBehaviourFields(cJSON* object, const FaultBehaviour& behaviour) {
  const BehaviourEntry& entry = entryOf(behaviour.type);
  addText(object, "type", entry.name);
  entry.print(object, behaviour);
}

}  // namespace dmtevbus::simulator
