// cJSON as the simulator uses it: owned documents, whole numbers within a
// range, and compact text.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>

namespace dmtevbus::simulator {

using JsonPointer = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Takes ownership of a new item; throws std::bad_alloc for null.
JsonPointer ownJson(cJSON* item);
// Adds the item to an object or array; throws std::bad_alloc for null.
cJSON* addJson(cJSON* parent, const char* name, cJSON* item);
// The item as compact text. Throws std::bad_alloc.
std::string printJson(const cJSON* item);
// Whether the item is a whole number within [lowest, highest].
bool wholeNumberWithin(const cJSON* item, double lowest, double highest);

}  // namespace dmtevbus::simulator
