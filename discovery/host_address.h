// Turns the host text the host application gave into an IPv4 address.
#pragma once

#include <cstdint>

namespace dmtevbus {

// The host text that an empty one stands for: this machine. The locator is
// asked there, and the base URL names it.
constexpr const char* kLocalMachineHost = "127.0.0.1";

// The address in host byte order: 0x7F000001 for a null or empty text, a
// dotted quad of numbers 0..255 without a name look-up, otherwise the first
// address the look-up gives; platform::kNoAddress when there is none (also
// the value of the text 255.255.255.255: callers do not tell them apart).
uint32_t resolveHostAddress(const char* host);

}  // namespace dmtevbus
