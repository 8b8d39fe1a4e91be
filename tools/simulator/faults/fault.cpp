/*
 * Reads faults from JSON and writes them back as JSON. parseScenario checks the whole document and
 * hands each item of its "faults" array to parseFault. parseFault reads the match, then the
 * behaviour, which depends on the match's kind, then an optional trigger. Each object is read
 * through a Fields reader whose finish() refuses any field that nothing asked for. The two name
 * tables turn text into enums when reading and enums into text in faultJson. delayOf draws a
 * jittered wait for a delay behaviour.
 */
#include "tools/simulator/faults/fault.h"

#include <algorithm>
#include <random>

#include "tools/simulator/faults/behaviours.h"
#include "tools/simulator/faults/fault_fields.h"
#include "tools/simulator/json.h"

namespace dmtevbus::simulator {

namespace {

// choice matches text against these names and nameOf maps back by value; the listing order is the
// order that "must be one of ..." messages name them in.
const Named<RequestKind> kKinds[] = {
    {"configuration-read", RequestKind::kConfigurationRead},
    {"configuration-write", RequestKind::kConfigurationWrite},
    {"supports", RequestKind::kSupports},
    {"start", RequestKind::kStart},
    {"write", RequestKind::kWrite},
    {"stop", RequestKind::kStop},
    {"locator", RequestKind::kLocator},
};

const Named<TriggerType> kTriggers[] = {
    {"always", TriggerType::kAlways},
    {"next", TriggerType::kNext},
    {"every", TriggerType::kEvery},
    {"after", TriggerType::kAfter},
};

FaultMatch parseMatch(const cJSON* item, const std::string& place) {
  Fields fields(item, place);
  FaultMatch match;
  match.kind = fields.choice("kind", kKinds);
  // A locator match never reads "first" or "second", and only the configuration kinds read
  // "second", so finish() refuses those fields where they do not belong.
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

FaultTrigger parseTrigger(const cJSON* item, const std::string& place) {
  Fields fields(item, place);
  FaultTrigger trigger;
  trigger.type = fields.choice("type", kTriggers);
  // next and every need a count of at least 1, which keeps triggerFires' modulo for every away
  // from zero; after accepts 0, meaning it fires from the first match on.
  switch (trigger.type) {
    case TriggerType::kAlways:
      break;
    case TriggerType::kNext:
      trigger.count = fields.number("count", 1, 4294967295u);
      break;
    case TriggerType::kEvery:
      // "n" is the field's older name, still read.
      if (fields.optional("n") != nullptr) {
        // Both names are marked read once asked for, so only this check stops a document that
        // gives both.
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
  // An always trigger reads no count, so a count given with it is refused here.
  fields.finish(std::string("the ") + nameOf(kTriggers, trigger.type) + " trigger");
  return trigger;
}

}  // namespace

std::chrono::milliseconds delayOf(const FaultBehaviour& behaviour) {
  // One generator per thread, seeded once, so concurrent callers share no state and need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  int64_t jitter = behaviour.jitterMs;
  // The sum is in int64_t so the negative jitter does not wrap the unsigned fields. For example,
  // ms 100 and jitter 30 give 70 to 130, while ms 10 and jitter 30 give -20 to 40, which the clamp
  // below raises to 0.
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
  // With no trigger given, the default always trigger stays.
  if (const cJSON* trigger = fields.optional("trigger")) {
    fault.trigger = parseTrigger(trigger, fields.placeOf("trigger"));
  }
  // id and fired are never read here, so a fault that gives them is refused.
  fields.finish("a fault (id and fired are the simulator's)");
  return fault;
}

std::vector<Fault> parseScenario(const std::string& text) {
  // With the null-terminated option, trailing text after the JSON value fails the parse. c_str()
  // ends at the first NUL, so the check for '\0' below refuses text that the parser would
  // otherwise never see.
  JsonPointer root(cJSON_ParseWithOpts(text.c_str(), nullptr, true), cJSON_Delete);
  if (root == nullptr || text.find('\0') != std::string::npos) {
    throw FaultError("is not JSON");
  }
  if (!cJSON_IsObject(root.get())) {
    throw FaultError("must be a JSON object: {\"faults\": [...]}");
  }
  // The empty place makes messages name "faults" bare, and a failure here reads "the fault: ...".
  Fields fields(root.get(), "");
  const cJSON* list = fields.required("faults");
  if (!cJSON_IsArray(list)) {
    refuse("faults", "must be an array");
  }
  // Unknown top-level fields are refused before any fault is parsed.
  fields.finish("a scenario");
  std::vector<Fault> faults;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    // faults.size() equals the index of this item, because each success adds exactly one entry and
    // a failure throws out of the loop.
    faults.push_back(parseFault(item, "faults[" + std::to_string(faults.size()) + "]"));
  }
  return faults;
}

// The caller owns the returned object. Until release(), root frees everything built if an
// allocation throws.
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

  addBehaviourFields(addJson(root.get(), "behaviour", cJSON_CreateObject()), fault.behaviour);

  cJSON* trigger = addJson(root.get(), "trigger", cJSON_CreateObject());
  addText(trigger, "type", nameOf(kTriggers, fault.trigger.type));
  // An always trigger is written without a count, mirroring what parseTrigger accepts.
  if (fault.trigger.type != TriggerType::kAlways) {
    addNumber(trigger, "count", fault.trigger.count);
  }
  addNumber(root.get(), "fired", static_cast<double>(fault.fired));
  return root.release();
}

}  // namespace dmtevbus::simulator
