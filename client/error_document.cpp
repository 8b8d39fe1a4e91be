#include "client/error_document.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <limits>

#include "client/status.h"

namespace dmtevbus {
namespace {

constexpr char kErrorTag[] = "kdx_error";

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

bool isErrorDocument(const cJSON* root) {
  // cJSON_GetObjectItem compares keys ignoring letter case and takes the
  // first match; on anything but an object it finds nothing.
  const cJSON* tag = cJSON_GetObjectItem(root, "kdx_obj_type");
  return cJSON_IsString(tag) && std::strcmp(tag->valuestring, kErrorTag) == 0;
}

bool readParsedDocument(const cJSON* root, int32_t* code) {
  if (!isErrorDocument(root)) {
    return false;
  }
  const cJSON* member = cJSON_GetObjectItem(root, "code");
  *code = member == nullptr ? kStatusTargetError : narrowCode(member);
  return true;
}

// The code a handle passes on: only a whole non-zero number that fits.
int32_t usableCode(const cJSON* member) {
  if (!cJSON_IsNumber(member)) {
    return kStatusTargetRefused;
  }
  const double number = member->valuedouble;
  // Written so that NaN is refused too.
  const bool fits = number >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
                    number <= static_cast<double>(std::numeric_limits<int32_t>::max());
  if (!fits || number != static_cast<double>(static_cast<int32_t>(number)) || number == 0.0) {
    return kStatusTargetRefused;
  }
  return static_cast<int32_t>(number);
}

}  // namespace

bool readAnyErrorDocument(const char* text, int32_t* code) {
  // Only a text that names the tag's value is parsed: the replies that
  // carry a value are parsed again by their decoder, and an ordinary reply
  // is never mistaken for a refusal when memory runs short.
  if (std::strstr(text, kErrorTag) == nullptr) {
    return false;
  }
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) {
    *code = kStatusBadData;
    return true;
  }
  const bool found = isErrorDocument(root);
  if (found) {
    *code = usableCode(cJSON_GetObjectItem(root, "code"));
  }
  cJSON_Delete(root);
  return found;
}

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
