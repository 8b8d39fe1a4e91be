#include "discovery/host_address.h"

#include <cstdio>

#include "platform/byte_order.h"
#include "platform/host_lookup.h"

namespace dmtevbus {
namespace {

bool isDottedQuad(const char* host) {
  int parts[4] = {};
  if (std::sscanf(host, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
    return false;
  }
  for (const int part : parts) {
    if (part < 0 || part > 255) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t resolveHostAddress(const char* host) {
  if (host == nullptr || host[0] == '\0') {
    return platform::networkToHost32(platform::parseAddressText(kLocalMachineHost));
  }
  if (isDottedQuad(host)) {
    return platform::networkToHost32(platform::parseAddressText(host));
  }
  uint32_t found = 0;
  if (platform::lookUpHostAddress(host, &found)) {
    return platform::networkToHost32(found);
  }
  return platform::kNoAddress;
}

}  // namespace dmtevbus
