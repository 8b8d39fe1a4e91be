#include "adapter/create_instance.h"

#include <cstdio>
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

// "https", "://", ":", five port digits and the terminator.
constexpr std::size_t kBaseUrlExtraLength = 15;
constexpr std::size_t kSchemeBufferSize = 16;

// Finds the web server and opens the connection to it.
int32_t locateAndOpen(TargetConnection& connection, const char* hostName) {
  if (hostName == nullptr) {
    return kStatusCreateFailed;
  }
  // The locator query takes an empty host text for this machine; the base URL
  // must name the same machine, since a URL with no host reaches nothing.
  const char* urlHost = hostName[0] == '\0' ? kLocalMachineHost : hostName;
  const std::size_t baseUrlSize = std::strlen(urlHost) + kBaseUrlExtraLength;
  auto* baseUrl = static_cast<char*>(platform::allocateMemory(baseUrlSize));
  if (baseUrl == nullptr) {
    return kStatusCreateFailed;
  }
  if (!WinsockUsers::acquire()) {
    platform::freeMemory(baseUrl);
    return kStatusCreateFailed;
  }

  uint16_t port = 0;
  char scheme[kSchemeBufferSize] = {};
  const LocatorResult found = findWebServerPort(hostName, kHttpThenHttps, &port, scheme);
  if (found == LocatorResult::kFound) {
    std::snprintf(baseUrl, baseUrlSize, "%s://%s:%hu", scheme, urlHost, port);
  }
  // The socket library is held only for the query; transfers rely on
  // libcurl's own start-up of it.
  WinsockUsers::release();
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
