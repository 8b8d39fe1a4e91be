/*
 * Supplies the parse, decode and dispose functions that a ResponseDecoder points at; each decoder
 * writes its output only on success.
 */
#include "client/reply_decoders.h"

#include "client/status.h"

namespace dmtevbus {

cJSON* parseReply(const char* text, uint32_t /*length*/) {
  return cJSON_Parse(text);
}

void releaseReply(cJSON* tree) {
  cJSON_Delete(tree);
}

int32_t decodeUnsigned32(const cJSON* tree, void* output) {
  if (!cJSON_IsNumber(tree)) {
    return kStatusBadData;
  }
  const double number = tree->valuedouble;
  // Written so that NaN is refused too.
  if (!(number >= 0.0 && number <= 4294967295.0)) {
    return kStatusBadData;
  }
  *static_cast<uint32_t*>(output) = static_cast<uint32_t>(number);
  return kStatusSuccess;
}

int32_t decodeBoolean(const cJSON* tree, void* output) {
  if (cJSON_IsTrue(tree)) {
    *static_cast<uint8_t*>(output) = 1;
    return kStatusSuccess;
  }
  if (cJSON_IsFalse(tree)) {
    *static_cast<uint8_t*>(output) = 0;
    return kStatusSuccess;
  }
  // Anything else, the numbers 0 and 1 or null included, leaves the output untouched.
  return kStatusBadData;
}

}  // namespace dmtevbus
