#include "client/error_document.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <limits>

#include "client/status.h"

namespace dmtevbus {
namespace {

int32_t narrowCode(const cJSON* member) {
  if (cJSON_IsNumber(member)) {
    const double number = member->valuedouble;
    if (number >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
      return std::numeric_limits<int32_t>::max();
    }
    if (number <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
      return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(number);
  }
  return cJSON_IsTrue(member) ? 1 : 0;
}

bool readParsedDocument(const cJSON* root, int32_t* code) {
  // cJSON_GetObjectItem compares keys ignoring letter case and takes the
  // first match; on anything but an object it finds nothing.
  const cJSON* tag = cJSON_GetObjectItem(root, "kdx_obj_type");
  if (!cJSON_IsString(tag) || std::strcmp(tag->valuestring, "kdx_error") != 0) {
    return false;
  }
  const cJSON* member = cJSON_GetObjectItem(root, "code");
  *code = member == nullptr ? kStatusTargetError : narrowCode(member);
  return true;
}

}  // namespace

bool readErrorDocument(const char* text, int32_t* code) {
  if (std::strstr(text, kErrorDocumentMarker) == nullptr) {
    return false;
  }
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) {
    return false;
  }
  const bool found = readParsedDocument(root, code);
  cJSON_Delete(root);
  return found;
}

}  // namespace dmtevbus
