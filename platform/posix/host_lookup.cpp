/*
 * Implements the system name look-up with getaddrinfo limited to IPv4, and address-text parsing
 * with inet_addr; both results stay in network byte order.
 */
#include "platform/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace dmtevbus::platform {

static_assert(kNoAddress == INADDR_NONE, "kNoAddress is what inet_addr gives for no address");

bool systemLookUpHostAddress(const char* name, uint32_t* addressOut) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A non-zero result leaves no list to free.
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) {
    return false;
  }
  bool answered = false;
  // Only the first IPv4 entry is kept; if none qualifies, addressOut is left untouched and false
  // is returned.
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      *addressOut = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      answered = true;
      break;
    }
  }
  ::freeaddrinfo(found);
  return answered;
}

uint32_t parseAddressText(const char* text) {
  return ::inet_addr(text);
}

}  // namespace dmtevbus::platform
