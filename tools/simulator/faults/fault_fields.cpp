/*
 * Reads one JSON object field by field and refuses anything unexpected. The constructor rejects a
 * value that is not an object and keys that appear twice. Every lookup records the name as read,
 * and finish() then refuses any key never asked for, so callers must do all their reads before
 * calling finish(). refuse builds each FaultError as "place: reason". addNumber and addText attach
 * new values to objects that are being written.
 */
#include "tools/simulator/faults/fault_fields.h"

#include <utility>

#include "tools/simulator/json.h"

namespace dmtevbus::simulator {

void refuse(const std::string& place, const std::string& reason) {
  // An empty place is a whole document, giving "the fault: must be ...".
  throw FaultError((place.empty() ? std::string("the fault") : place) + ": " + reason);
}

Fields::Fields(const cJSON* object, std::string place) : object_(object), place_(std::move(place)) {
  if (!cJSON_IsObject(object)) {
    refuse(place_, "must be a JSON object");
  }
  // cJSON keeps both of a key given twice and finds the first: which one
  // was meant cannot be known.
  std::set<std::string> names;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, object_) {
    // insert's false second result marks a name already seen.
    if (!names.insert(item->string).second) {
      refuse(placeOf(item->string), "is given twice");
    }
  }
}

std::string Fields::placeOf(const char* name) const {
  // For example, place "faults[1]" and name "trigger" give "faults[1].trigger".
  return place_.empty() ? std::string(name) : place_ + "." + name;
}

const cJSON* Fields::optional(const char* name) {
  // The name counts as read even when absent, so asking for a field is what satisfies finish().
  read_.insert(name);
  return cJSON_GetObjectItemCaseSensitive(object_, name);
}

const cJSON* Fields::required(const char* name) {
  const cJSON* item = optional(name);
  if (item == nullptr) {
    refuse(placeOf(name), "is missing");
  }
  return item;
}

uint32_t Fields::number(const char* name, uint32_t lowest, uint32_t highest,
                        std::optional<uint32_t> otherwise) {
  // Given a fallback, a missing field yields it; without one, required() refuses the absence.
  const cJSON* item = otherwise ? optional(name) : required(name);
  if (item == nullptr) {
    return *otherwise;
  }
  if (!wholeNumberWithin(item, lowest, highest)) {
    refuse(placeOf(name), "must be a whole number from " + std::to_string(lowest) + " to " +
                              std::to_string(highest));
  }
  // wholeNumberWithin has bounded the value to [lowest, highest], so the conversion cannot
  // overflow.
  return static_cast<uint32_t>(item->valuedouble);
}

void Fields::finish(const std::string& what) const {
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, object_) {
    if (read_.count(item->string) == 0) {
      refuse(placeOf(item->string), "is not a field of " + what);
    }
  }
}

void addNumber(cJSON* object, const char* name, double value) {
  addJson(object, name, cJSON_CreateNumber(value));
}

void addText(cJSON* object, const char* name, const char* text) {
  addJson(object, name, cJSON_CreateString(text));
}

}  // namespace dmtevbus::simulator
