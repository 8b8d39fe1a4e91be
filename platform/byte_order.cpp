/*
 * Converts 32- and 16-bit values between host and network order by placing the bytes most
 * significant first and copying them into the integer, so no check of the host's own order is
 * needed.
 */
#include "platform/byte_order.h"

#include <cstring>

namespace dmtevbus::platform {

// Network order is most significant byte first, whatever the host's order.
uint32_t hostToNetwork32(uint32_t value) {
  // For 0x0A0B0C0D the bytes are 0A 0B 0C 0D, and a little-endian host then reads the result as
  // 0x0D0C0B0A.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  uint32_t network;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

uint32_t networkToHost32(uint32_t value) {
  unsigned char bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

uint16_t hostToNetwork16(uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  uint16_t network;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

}  // namespace dmtevbus::platform
