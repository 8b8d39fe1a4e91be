/*
 * Wraps cJSON so that a null from any allocation becomes std::bad_alloc, documents are freed
 * through unique_ptr, and printed text is copied into a std::string before cJSON's buffer is
 * released.
 */
#include "tools/simulator/json.h"

#include <cstdint>
#include <new>

namespace dmtevbus::simulator {

JsonPointer ownJson(cJSON* item) {
  if (item == nullptr) {
    throw std::bad_alloc();
  }
  return JsonPointer(item, cJSON_Delete);
}

cJSON* addJson(cJSON* parent, const char* name, cJSON* item) {
  if (item == nullptr) {
    throw std::bad_alloc();
  }
  bool added = cJSON_IsArray(parent) ? cJSON_AddItemToArray(parent, item)
                                     : cJSON_AddItemToObject(parent, name, item);
  // When attaching fails the parent has not taken the item, so the item is deleted here before the
  // throw.
  if (!added) {
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
  return item;
}

std::string printJson(const cJSON* item) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(item), cJSON_free);
  if (text == nullptr) {
    throw std::bad_alloc();
  }
  return text.get();
}

bool wholeNumberWithin(const cJSON* item, double lowest, double highest) {
  if (!cJSON_IsNumber(item)) {
    return false;
  }
  double number = item->valuedouble;
  // The round trip through int64_t rejects fractions: 3.5 becomes 3 and fails the comparison,
  // while 3.0 passes.
  return number >= lowest && number <= highest &&
         number == static_cast<double>(static_cast<int64_t>(number));
}

}  // namespace dmtevbus::simulator
