#include "platform/host_lookup.h"

#include <winsock.h>

#include <cstring>

namespace dmtevbus::platform {

static_assert(kNoAddress == INADDR_NONE, "kNoAddress is what inet_addr gives for no address");

// gethostbyname answers from a per-thread record of Winsock's; only the
// first address is copied out of it.
bool systemLookUpHostAddress(const char* name, uint32_t* addressOut) {
  const hostent* found = ::gethostbyname(name);
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
      found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(addressOut, found->h_addr_list[0], sizeof *addressOut);
  return true;
}

uint32_t parseAddressText(const char* text) {
  return ::inet_addr(text);
}

}  // namespace dmtevbus::platform
