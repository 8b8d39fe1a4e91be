// Strict reading of the numbers given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dmtevbus::cli {

// A decimal number from 0 to 4294967295 with nothing around it: no sign, no
// blanks, no base prefix. Anything else gives no value.
std::optional<uint32_t> parseUint32(std::string_view text);

// Seconds as whole milliseconds: a decimal number with at most three digits
// after a point ("30", "0.5", "2.125"), from 0 to 4294967.295 (the most
// milliseconds a uint32_t holds). Anything else gives no value.
std::optional<uint32_t> parseSecondsAsMs(std::string_view text);

}  // namespace dmtevbus::cli
