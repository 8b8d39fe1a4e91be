// Reading and writing the fields of a fault's JSON objects, shared by the
// fault as a whole (fault.cpp) and its behaviours (behaviours.cpp). Only
// the fault model uses it.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "tools/simulator/faults/fault.h"

namespace dmtevbus::simulator {

// A name in a fault's text and the value it stands for.
template <typename Value>
struct Named {
  const char* name;
  Value value;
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

// Throws the FaultError for the place ("the fault" for a whole document).
[[noreturn]] void refuse(const std::string& place, const std::string& reason);

// The fields of one JSON object, read by name; finish() refuses any that
// nothing read, so that a misspelt field is not silently ignored.
class Fields {
 public:
  Fields(const cJSON* object, std::string place);

  const std::string& place() const { return place_; }
  std::string placeOf(const char* name) const;

  const cJSON* optional(const char* name);
  const cJSON* required(const char* name);
  // A whole number within [lowest, highest]; otherwise, when given, stands
  // for a missing field.
  uint32_t number(const char* name, uint32_t lowest, uint32_t highest,
                  std::optional<uint32_t> otherwise = std::nullopt);

  template <typename Value, size_t N>
  Value choice(const char* name, const Named<Value> (&table)[N]) {
    const char* text = cJSON_GetStringValue(required(name));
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
  void finish(const std::string& what) const;

 private:
  const cJSON* object_;
  std::string place_;
  std::set<std::string> read_;
};

void addNumber(cJSON* object, const char* name, double value);
void addText(cJSON* object, const char* name, const char* text);

}  // namespace dmtevbus::simulator
