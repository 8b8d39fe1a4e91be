// Conversion between host and network byte order, in the role htonl, ntohl
// and htons play on Windows.
#pragma once

#include <cstdint>

namespace dmtevbus::platform {

uint32_t hostToNetwork32(uint32_t value);
uint32_t networkToHost32(uint32_t value);
uint16_t hostToNetwork16(uint16_t value);

}  // namespace dmtevbus::platform
