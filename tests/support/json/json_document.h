// JSON as the tests read it: a document that frees itself, parsed from
// text or from a file, and the members a test looks at. Plain C++ over
// cJSON, so that the Windows test programs use it too.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>

namespace dmtevbus::testing {

using JsonDocument = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The text as JSON; null when it is not JSON.
JsonDocument parseJson(const std::string& text);
// The whole file as JSON; null when it cannot be read or is not JSON.
JsonDocument readJsonFile(const std::string& path);

// The item's number at the name, or -1 when it has none.
double numberAt(const cJSON* object, const char* name);
// The item's text at the name, or "" when it has none.
std::string textAt(const cJSON* object, const char* name);

}  // namespace dmtevbus::testing
