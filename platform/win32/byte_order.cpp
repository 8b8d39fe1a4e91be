/*
 * Converts 32-bit values both ways and 16-bit values to network order between host and network
 * byte order through Winsock's htonl, ntohl and htons.
 */
#include "platform/byte_order.h"

#include <winsock.h>

namespace dmtevbus::platform {

uint32_t hostToNetwork32(uint32_t value) {
  return htonl(value);
}
uint32_t networkToHost32(uint32_t value) {
  return ntohl(value);
}
uint16_t hostToNetwork16(uint16_t value) {
  return htons(value);
}

}  // namespace dmtevbus::platform
