/*
 * Turns text or a whole file into a cJSON tree owned by a JsonDocument, which calls cJSON_Delete,
 * and reads members back as -1 or empty text when they are missing or of the wrong type.
 */
#include "tests/support/json/json_document.h"

#include <fstream>
#include <sstream>

namespace dmtevbus::testing {

JsonDocument parseJson(const std::string& text) {
  return JsonDocument(cJSON_Parse(text.c_str()), cJSON_Delete);
}

JsonDocument readJsonFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The null document still carries cJSON_Delete, since the pointer's deleter type requires one.
    return JsonDocument(nullptr, cJSON_Delete);
  }
  std::stringstream text;
  text << file.rdbuf();
  return parseJson(text.str());
}

double numberAt(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

std::string textAt(const cJSON* object, const char* name) {
  const char* text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
  return text == nullptr ? "" : text;
}

}  // namespace dmtevbus::testing
