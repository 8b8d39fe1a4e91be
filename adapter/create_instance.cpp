#include "adapter/create_instance.h"

#include <cstring>

#include "adapter/status_mapping.h"
#include "client/status.h"
#include "client/target_connection.h"
#include "discovery/host_address.h"
#include "discovery/service_locator.h"
#include "discovery/winsock_users.h"
#include "platform/memory.h"

namespace dmtevbus {
namespace {

// Finds the web server and opens the connection to it.
int32_t locateAndOpen(TargetConnection& connection, const char* hostName) {
  if (hostName == nullptr) {
    return kStatusCreateFailed;
  }
  // The locator query takes an empty host text for this machine, which the
  // base URL names.
  const std::size_t baseUrlSize =
      std::strlen(hostName[0] == '\0' ? kLocalMachineHost : hostName) + kBaseUrlExtraLength;
  auto* baseUrl = static_cast<char*>(platform::allocateMemory(baseUrlSize));
  if (baseUrl == nullptr) {
    return kStatusCreateFailed;
  }
  LocatorResult found = LocatorResult::kLocatorUnreachable;
  {
    // Held only for the query (its name look-up included); transfers rely
    // on libcurl's own start-up of the library.
    const WinsockUse library;
    uint16_t port = 0;
    char scheme[kSchemeCapacity] = {};
    if (library.held()) {
      found = findWebServerPort(hostName, kHttpThenHttps, &port, scheme);
    }
    if (found == LocatorResult::kFound) {
      formBaseUrl(hostName, scheme, port, baseUrl, baseUrlSize);
    }
  }
  if (found != LocatorResult::kFound) {
    platform::freeMemory(baseUrl);
    return kStatusCreateFailed;
  }

  const int32_t opened = openConnection(connection, baseUrl);
  platform::freeMemory(baseUrl);
  return mapCreateStatus(opened);
}

}  // namespace

int32_t createInstance(TargetConnection& connection, const char* hostName) {
  const int32_t status = locateAndOpen(connection, hostName);
  // A failed create leaves the adapter not created, also when an earlier
  // create had succeeded (a failed open has closed it already).
  if (status == kStatusCreateFailed) {
    closeConnection(connection);
  }
  return status;
}

}  // namespace dmtevbus
