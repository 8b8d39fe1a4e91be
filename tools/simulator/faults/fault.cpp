#include "tools/simulator/faults/fault.h"

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "tools/simulator/json.h"

namespace dmtevbus::simulator {

namespace {

constexpr double kLargestUnsigned32 = 4294967295.0;
constexpr uint32_t kLongestWaitMs = 600000;

template <typename Value>
struct Named {
  const char* name;
  Value value;
};

const Named<RequestKind> kKinds[] = {
    {"configuration-read", RequestKind::kConfigurationRead},
    {"configuration-write", RequestKind::kConfigurationWrite},
    {"supports", RequestKind::kSupports},
    {"start", RequestKind::kStart},
    {"write", RequestKind::kWrite},
    {"stop", RequestKind::kStop},
    {"locator", RequestKind::kLocator},
};

const Named<GarbageBody> kGarbageBodies[] = {
    {"not-json", GarbageBody::kNotJson},
    {"out-of-range", GarbageBody::kOutOfRange},
    {"wrong-type", GarbageBody::kWrongType},
};

const Named<TriggerType> kTriggers[] = {
    {"always", TriggerType::kAlways},
    {"next", TriggerType::kNext},
    {"every", TriggerType::kEvery},
    {"after", TriggerType::kAfter},
};

template <typename Value, size_t N>
const char* nameOf(const Named<Value> (&table)[N], Value value) {
  for (const auto& entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return "?";
}

std::string joined(const std::string& place, const std::string& name) {
  return place.empty() ? name : place + "." + name;
}

[[noreturn]] void refuse(const std::string& place, const std::string& reason) {
  throw FaultError((place.empty() ? std::string("the fault") : place) + ": " + reason);
}

// The fields of one JSON object, read by name; finish() refuses any that
// nothing read, so that a misspelt field is not silently ignored.
class Fields {
 public:
  Fields(const cJSON* object, std::string place) : object_(object), place_(std::move(place)) {
    if (!cJSON_IsObject(object)) {
      refuse(place_, "must be a JSON object");
    }
    // cJSON keeps both of a key given twice and finds the first: which one
    // was meant cannot be known.
    std::set<std::string> names;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, object_) {
      if (!names.insert(item->string).second) {
        refuse(placeOf(item->string), "is given twice");
      }
    }
  }

  const std::string& place() const { return place_; }
  std::string placeOf(const char* name) const { return joined(place_, name); }

  const cJSON* optional(const char* name) {
    read_.insert(name);
    return cJSON_GetObjectItemCaseSensitive(object_, name);
  }

  const cJSON* required(const char* name) {
    const cJSON* item = optional(name);
    if (item == nullptr) {
      refuse(placeOf(name), "is missing");
    }
    return item;
  }

  uint32_t number(const char* name, uint32_t lowest, uint32_t highest,
                  std::optional<uint32_t> otherwise = std::nullopt) {
    const cJSON* item = otherwise ? optional(name) : required(name);
    if (item == nullptr) {
      return *otherwise;
    }
    if (!wholeNumberWithin(item, lowest, highest)) {
      refuse(placeOf(name), "must be a whole number from " + std::to_string(lowest) + " to " +
                                std::to_string(highest));
    }
    return static_cast<uint32_t>(item->valuedouble);
  }

  template <typename Value, size_t N>
  Value choice(const char* name, const Named<Value> (&table)[N]) {
    const cJSON* item = required(name);
    const char* text = cJSON_GetStringValue(item);
    std::string names;
    for (const auto& entry : table) {
      if (text != nullptr && std::string(text) == entry.name) {
        return entry.value;
      }
      names += std::string(names.empty() ? "" : ", ") + entry.name;
    }
    refuse(placeOf(name), "must be one of " + names);
  }

  // Refuses a field that nothing read: what names what the object is.
  void finish(const std::string& what) const {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, object_) {
      if (read_.count(item->string) == 0) {
        refuse(placeOf(item->string), "is not a field of " + what);
      }
    }
  }

 private:
  const cJSON* object_;
  std::string place_;
  std::set<std::string> read_;
};

FaultMatch parseMatch(const cJSON* item, const std::string& place) {
  Fields fields(item, place);
  FaultMatch match;
  match.kind = fields.choice("kind", kKinds);
  if (match.kind != RequestKind::kLocator) {
    if (fields.optional("first") != nullptr) {
      match.first = fields.number("first", 0, 4294967295u);
    }
    if (isConfigurationKind(match.kind) && fields.optional("second") != nullptr) {
      match.second = fields.number("second", 0, 4294967295u);
    }
  }
  fields.finish(std::string("the ") + kindName(match.kind) + " match");
  return match;
}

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

void addNumber(cJSON* object, const char* name, double value) {
  addJson(object, name, cJSON_CreateNumber(value));
}

void addText(cJSON* object, const char* name, const char* text) {
  addJson(object, name, cJSON_CreateString(text));
}

// Which requests a behaviour can take.
enum class Reach {
  kAny,        // the resources and the locator
  kResources,  // the six resources only
  kData,       // configuration-write and write only
  kLocator,    // the locator only
};

// One behaviour: its name, the requests it can take, and its own fields,
// read and written in the same order. A new behaviour is one entry here
// (and its step in web_faults.cpp or locator_faults.cpp).
struct BehaviourEntry {
  BehaviourType type;
  const char* name;
  Reach reach;
  void (*parse)(Fields& fields, FaultBehaviour& behaviour);
  void (*print)(cJSON* json, const FaultBehaviour& behaviour);
};

void noFields(Fields&, FaultBehaviour&) {}
void printNoFields(cJSON*, const FaultBehaviour&) {}

// In the order the "must be one of" message names them.
const BehaviourEntry kBehaviours[] = {
    {BehaviourType::kDelay, "delay", Reach::kAny,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.ms = fields.number("ms", 0, kLongestWaitMs);
       behaviour.jitterMs = fields.number("jitter_ms", 0, kLongestWaitMs, 0);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "ms", behaviour.ms);
       addNumber(json, "jitter_ms", behaviour.jitterMs);
     }},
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
     }},
    {BehaviourType::kStatus, "status", Reach::kResources,
     [](Fields& fields, FaultBehaviour& behaviour) { behaviour.status = replyStatus(fields); },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "status", behaviour.status);
     }},
    {BehaviourType::kGarbage, "garbage", Reach::kResources,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.body = fields.choice("body", kGarbageBodies);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addText(json, "body", nameOf(kGarbageBodies, behaviour.body));
     }},
    {BehaviourType::kClose, "close", Reach::kAny,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.afterBytes = fields.number("after_bytes", 0, 4294967295u, 0);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) {
       addNumber(json, "after_bytes", behaviour.afterBytes);
     }},
    {BehaviourType::kHold, "hold", Reach::kAny,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.ms = fields.number("ms", 1, kLongestWaitMs);
     },
     [](cJSON* json, const FaultBehaviour& behaviour) { addNumber(json, "ms", behaviour.ms); }},
    {BehaviourType::kNoAnswer, "no-answer", Reach::kLocator, noFields, printNoFields},
    {BehaviourType::kGarbageLine, "garbage-line", Reach::kLocator, noFields, printNoFields},
    {BehaviourType::kRefuse, "refuse", Reach::kLocator, noFields, printNoFields},
    {BehaviourType::kHttpsOnly, "https-only", Reach::kLocator, noFields, printNoFields},
    {BehaviourType::kPort, "port", Reach::kLocator,
     [](Fields& fields, FaultBehaviour& behaviour) {
       behaviour.port = static_cast<uint16_t>(fields.number("port", 1, 65535));
     },
     [](cJSON* json, const FaultBehaviour& behaviour) { addNumber(json, "port", behaviour.port); }},
    {BehaviourType::kDropData, "drop-data", Reach::kData, noFields, printNoFields},
};

const BehaviourEntry& entryOf(BehaviourType type) {
  for (const BehaviourEntry& entry : kBehaviours) {
    if (entry.type == type) {
      return entry;
    }
  }
  throw std::logic_error("a behaviour without an entry");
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
    return entry.reach == Reach::kAny || entry.reach == Reach::kLocator
               ? ""
               : name + " does not apply to the locator";
  }
  if (entry.reach == Reach::kLocator) {
    return name + " applies to the locator only";
  }
  if (entry.reach == Reach::kData && !carriesData(kind)) {
    return name + " applies to configuration-write and write only";
  }
  return "";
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

FaultTrigger parseTrigger(const cJSON* item, const std::string& place) {
  Fields fields(item, place);
  FaultTrigger trigger;
  trigger.type = fields.choice("type", kTriggers);
  switch (trigger.type) {
    case TriggerType::kAlways:
      break;
    case TriggerType::kNext:
      trigger.count = fields.number("count", 1, 4294967295u);
      break;
    case TriggerType::kEvery:
      // "n" is the field's older name, still read.
      if (fields.optional("n") != nullptr) {
        if (fields.optional("count") != nullptr) {
          refuse(fields.placeOf("n"), "is the older name of count: give one of them");
        }
        trigger.count = fields.number("n", 1, 4294967295u);
      } else {
        trigger.count = fields.number("count", 1, 4294967295u);
      }
      break;
    case TriggerType::kAfter:
      trigger.count = fields.number("count", 0, 4294967295u);
      break;
  }
  fields.finish(std::string("the ") + nameOf(kTriggers, trigger.type) + " trigger");
  return trigger;
}

}  // namespace

std::chrono::milliseconds delayOf(const FaultBehaviour& behaviour) {
  thread_local std::mt19937 random{std::random_device{}()};
  int64_t jitter = behaviour.jitterMs;
  int64_t ms = behaviour.ms + std::uniform_int_distribution<int64_t>(-jitter, jitter)(random);
  return std::chrono::milliseconds(std::max<int64_t>(ms, 0));
}

const char* kindName(RequestKind kind) {
  return nameOf(kKinds, kind);
}

bool isConfigurationKind(RequestKind kind) {
  return kind == RequestKind::kConfigurationRead || kind == RequestKind::kConfigurationWrite;
}

bool carriesData(RequestKind kind) {
  return kind == RequestKind::kConfigurationWrite || kind == RequestKind::kWrite;
}

Fault parseFault(const cJSON* item, const std::string& place) {
  Fields fields(item, place);
  Fault fault;
  fault.match = parseMatch(fields.required("match"), fields.placeOf("match"));
  fault.behaviour =
      parseBehaviour(fields.required("behaviour"), fields.placeOf("behaviour"), fault.match.kind);
  if (const cJSON* trigger = fields.optional("trigger")) {
    fault.trigger = parseTrigger(trigger, fields.placeOf("trigger"));
  }
  fields.finish("a fault (id and fired are the simulator's)");
  return fault;
}

std::vector<Fault> parseScenario(const std::string& text) {
  JsonPointer root(cJSON_ParseWithOpts(text.c_str(), nullptr, true), cJSON_Delete);
  if (root == nullptr || text.find('\0') != std::string::npos) {
    throw FaultError("is not JSON");
  }
  if (!cJSON_IsObject(root.get())) {
    throw FaultError("must be a JSON object: {\"faults\": [...]}");
  }
  Fields fields(root.get(), "");
  const cJSON* list = fields.required("faults");
  if (!cJSON_IsArray(list)) {
    refuse("faults", "must be an array");
  }
  fields.finish("a scenario");
  std::vector<Fault> faults;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    faults.push_back(parseFault(item, "faults[" + std::to_string(faults.size()) + "]"));
  }
  return faults;
}

cJSON* faultJson(const Fault& fault) {
  JsonPointer root = ownJson(cJSON_CreateObject());
  addNumber(root.get(), "id", static_cast<double>(fault.id));

  cJSON* match = addJson(root.get(), "match", cJSON_CreateObject());
  addText(match, "kind", kindName(fault.match.kind));
  if (fault.match.first) {
    addNumber(match, "first", *fault.match.first);
  }
  if (fault.match.second) {
    addNumber(match, "second", *fault.match.second);
  }

  const FaultBehaviour& given = fault.behaviour;
  cJSON* behaviour = addJson(root.get(), "behaviour", cJSON_CreateObject());
  const BehaviourEntry& entry = entryOf(given.type);
  addText(behaviour, "type", entry.name);
  entry.print(behaviour, given);

  cJSON* trigger = addJson(root.get(), "trigger", cJSON_CreateObject());
  addText(trigger, "type", nameOf(kTriggers, fault.trigger.type));
  if (fault.trigger.type != TriggerType::kAlways) {
    addNumber(trigger, "count", fault.trigger.count);
  }
  addNumber(root.get(), "fired", static_cast<double>(fault.fired));
  return root.release();
}

}  // namespace dmtevbus::simulator
