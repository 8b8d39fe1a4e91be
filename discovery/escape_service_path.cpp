/*
 * Percent-encodes a text into a new block from platform/memory.h: each byte other than an ASCII
 * letter or digit becomes '%' and two upper-case hex digits; null for a null text or a failed
 * allocation.
 */
#include <cstddef>

#include "discovery/service_locator.h"
#include "platform/memory.h"

namespace dmtevbus {
namespace {

// Hyphen, dot, underscore and tilde are escaped too.
bool isKeptAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

}  // namespace

char* escapeServicePath(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  // The first pass sizes the block exactly, with 1 for the terminator, 1 per kept byte and 3 per
  // escaped one: "a b" needs 1 + 1 + 3 + 1 = 6.
  std::size_t size = 1;
  for (const char* at = text; *at != '\0'; ++at) {
    size += isKeptAsIs(static_cast<unsigned char>(*at)) ? 1 : 3;
  }
  auto* escaped = static_cast<char*>(platform::allocateMemory(size));
  if (escaped == nullptr) {
    return nullptr;
  }
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  char* to = escaped;
  for (const char* at = text; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (isKeptAsIs(byte)) {
      *to++ = static_cast<char>(byte);
    } else {
      *to++ = '%';
      *to++ = kHexDigits[byte >> 4];
      *to++ = kHexDigits[byte & 0x0F];
    }
  }
  *to = '\0';
  return escaped;
}

}  // namespace dmtevbus
