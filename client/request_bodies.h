// The JSON bodies of the two writing requests: a bare number for a
// configuration value and an array of numbers for a firmware block.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

namespace dmtevbus {

// Null when the tree cannot be allocated. The caller frees it with cJSON_Delete.
cJSON* buildNumberBody(uint32_t value);
// One number per word, in order, each read as signed. Null when any node
// cannot be allocated (nothing is left behind then).
cJSON* buildWordArrayBody(const int32_t* words, uint32_t count);
// The body text in cJSON's formatted mode: "4294967295", "[1, -2, 300]", "[]".
// Null when it cannot be allocated. The caller frees it with cJSON_free.
char* printBody(const cJSON* tree);

}  // namespace dmtevbus
