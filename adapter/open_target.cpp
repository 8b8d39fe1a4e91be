// dmTEVBusOpenTarget and dmTEVBusCloseTarget: a target handle is the
// discovery of create (the locator, http then https) with the whole open
// bounded by the caller's time, then a connection of its own whose requests
// keep that time as their limit.
#include <cstdio>
#include <cstring>
#include <new>

#include "adapter/status_mapping.h"
#include "adapter/target.h"
#include "client/status.h"
#include "discovery/host_address.h"
#include "discovery/service_locator.h"
#include "discovery/winsock_users.h"
#include "platform/byte_order.h"
#include "platform/host_lookup.h"
#include "platform/memory.h"
#include "platform/tick.h"

namespace dmtevbus {
namespace {

constexpr int32_t kLongestWaitMs = 0x7FFFFFFF;

// Where open found the target: its address (host byte order), its web
// server's port, and whether a name was looked up to find it.
struct Located {
  uint32_t address;
  uint16_t port;
  bool byName;
};

// The status of a host text that is no address to connect to, or 0 with the
// address found. Called with the socket library held: a name's look-up
// needs it on Windows.
int32_t findAddress(const char* hostName, Located* located) {
  switch (readHostText(hostName, &located->address)) {
    case HostText::kLocalMachine:
    case HostText::kAddress:
      return kStatusSuccess;
    case HostText::kName: {
      uint32_t found = 0;
      if (!platform::lookUpHostAddress(hostName, &found)) {
        return kStatusHostNotFound;
      }
      located->address = platform::networkToHost32(found);
      located->byName = true;
      return kStatusSuccess;
    }
    case HostText::kIpv6:
      return kStatusIpv6NotSupported;
    case HostText::kRefused:
      break;
  }
  return kStatusBadHostText;
}

// What is left of the open's time, in milliseconds; -1 for no limit, 0 once
// it has run out.
int32_t timeLeftMs(uint32_t startTick, uint32_t timeoutMs) {
  if (timeoutMs == 0) {
    return -1;
  }
  const uint32_t spent = platform::tickCountMs() - startTick;
  if (spent >= timeoutMs) {
    return 0;
  }
  const uint32_t left = timeoutMs - spent;
  return left > static_cast<uint32_t>(kLongestWaitMs) ? kLongestWaitMs : static_cast<int32_t>(left);
}

int32_t locatorStatus(LocatorResult result) {
  switch (result) {
    case LocatorResult::kFound:
      return kStatusSuccess;
    case LocatorResult::kLocatorUnreachable:
      return kStatusNoLocator;
    case LocatorResult::kNoWebServerPort:
      return kStatusNoWebServer;
    case LocatorResult::kTimedOut:
      return kStatusTimedOut;
    case LocatorResult::kOutOfMemory:
      return kStatusOutOfMemory;
    case LocatorResult::kBadQueryArgument:
      break;
  }
  return kStatusCreateFailed;
}

// Finds the target's address and asks its locator, then writes the base URL
// for the host text. The socket library is held only for this; transfers
// rely on libcurl's own start-up of it.
int32_t locate(const char* hostName, uint32_t startTick, uint32_t timeoutMs, Located* located,
               char (&baseUrl)[kUrlCapacity]) {
  const WinsockUse library;
  if (!library.held()) {
    return kStatusCreateFailed;
  }
  const int32_t status = findAddress(hostName, located);
  if (status != kStatusSuccess) {
    return status;
  }
  char scheme[kSchemeCapacity] = {};
  const int32_t left = timeLeftMs(startTick, timeoutMs);
  const LocatorResult found = left == 0 ? LocatorResult::kTimedOut
                                        : findWebServerPortWithin(located->address, kHttpThenHttps,
                                                                  &located->port, scheme, left);
  if (found != LocatorResult::kFound) {
    return locatorStatus(found);
  }
  formBaseUrl(hostName, scheme, located->port, baseUrl, sizeof baseUrl);
  return kStatusSuccess;
}

// Opens the target's own connection with its time limit and a handle's
// reading of refusals. A name stays pinned to the address found now: a
// resolver that stalls later cannot outlast a request's limit, and every
// request reaches the target the locator answered for.
int32_t connect(dmTEVBusTarget& target, const char* hostName, const Located& located,
                const char* baseUrl, uint32_t timeoutMs) {
  const int32_t opened = openConnection(target.connection, baseUrl);
  if (opened != kStatusSuccess) {
    return mapCreateStatus(opened);
  }
  target.connection.anyErrorLayout = true;
  CURLcode result = setTransferTimeout(target.connection, timeoutMs);
  if (result == CURLE_OK && located.byName) {
    result = pinHostAddress(target.connection, hostName, located.port, located.address);
  }
  if (result != CURLE_OK) {
    closeConnection(target.connection);
    return refusedCallStatus(result);
  }
  return kStatusSuccess;
}

}  // namespace

int32_t openTarget(const char* hostName, uint32_t timeoutMs, dmTEVBusTarget** targetOut) {
  if (targetOut == nullptr) {
    return kStatusNotCreated;
  }
  *targetOut = nullptr;
  const uint32_t startTick = platform::tickCountMs();
  // A host name is at most 253 characters: the URL always fits.
  char baseUrl[kUrlCapacity] = {};
  Located located{};
  int32_t status = locate(hostName, startTick, timeoutMs, &located, baseUrl);
  if (status != kStatusSuccess) {
    return status;
  }
  void* memory = platform::allocateMemory(sizeof(dmTEVBusTarget));
  if (memory == nullptr) {
    return kStatusOutOfMemory;
  }
  auto* target = new (memory) dmTEVBusTarget{};
  target->isHandle = true;
  status = connect(*target, hostName, located, baseUrl, timeoutMs);
  if (status != kStatusSuccess) {
    target->~dmTEVBusTarget();
    platform::freeMemory(memory);
    return status;
  }
  *targetOut = target;
  return kStatusSuccess;
}

void closeTarget(dmTEVBusTarget* target) {
  closeConnection(target->connection);
  target->~dmTEVBusTarget();
  platform::freeMemory(target);
}

}  // namespace dmtevbus
