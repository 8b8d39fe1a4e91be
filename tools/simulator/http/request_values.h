// What the resources' paths and bodies hold, read strictly: path numbers,
// the flag, a value and a block of words. Refusals are TargetErrors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmtevbus::simulator {

// Decimal digits only, from 0 to 4294967295; name says which segment.
uint32_t pathNumber(const std::string& text, const char* name);
// "true" or "false".
bool pathFlag(const std::string& text);
// Exactly one JSON number from 0 to 4294967295, white space around it
// allowed.
uint32_t numberBody(const std::string& body);
// A JSON array of exactly count whole numbers from -2147483648 to
// 2147483647.
std::vector<int32_t> wordArrayBody(const std::string& body, uint32_t count);

}  // namespace dmtevbus::simulator
