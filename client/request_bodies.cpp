/*
 * Builds the writing requests' bodies as cJSON trees and prints them in cJSON's formatted mode.
 */
#include "client/request_bodies.h"

namespace dmtevbus {

cJSON* buildNumberBody(uint32_t value) {
  return cJSON_CreateNumber(static_cast<double>(value));
}

cJSON* buildWordArrayBody(const int32_t* words, uint32_t count) {
  cJSON* array = cJSON_CreateArray();
  if (array == nullptr) {
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    cJSON* number = cJSON_CreateNumber(static_cast<double>(words[i]));
    if (number == nullptr) {
      // Deleting the array also frees the numbers already added, so a partial array is never
      // returned.
      cJSON_Delete(array);
      return nullptr;
    }
    cJSON_AddItemToArray(array, number);
  }
  return array;
}

char* printBody(const cJSON* tree) {
  return cJSON_Print(tree);
}

}  // namespace dmtevbus
