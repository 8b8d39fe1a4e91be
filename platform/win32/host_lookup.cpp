#include "platform/host_lookup.h"

#include <winsock.h>

#include <atomic>
#include <cstring>

namespace dmtevbus::platform {
namespace {

// gethostbyname answers from a per-thread record of Winsock's; only the
// first address is copied out of it.
bool systemLookUp(const char* name, uint32_t* addressOut) {
  const hostent* found = ::gethostbyname(name);
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
      found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(addressOut, found->h_addr_list[0], sizeof *addressOut);
  return true;
}

std::atomic<bool (*)(const char*, uint32_t*)> activeLookUp{systemLookUp};

}  // namespace

uint32_t parseAddressText(const char* text) {
  return ::inet_addr(text);
}

bool lookUpHostAddress(const char* name, uint32_t* addressOut) {
  return activeLookUp.load()(name, addressOut);
}

void setHostLookup(bool (*lookUp)(const char* name, uint32_t* addressOut)) {
  activeLookUp.store(lookUp != nullptr ? lookUp : systemLookUp);
}

}  // namespace dmtevbus::platform
