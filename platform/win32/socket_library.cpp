/*
 * Starts and cleans up Winsock 1.1, each call first asking the socket gate, which lets tests make
 * either fail without touching the system.
 */
#include "platform/socket_library.h"

#include <winsock.h>

#include "platform/socket_gate.h"

namespace dmtevbus::platform {
namespace {

constexpr WORD kWinsockVersion = 0x0101;  // 1.1

}  // namespace

bool startSocketLibrary() {
  if (!socketCallAllowed(SocketCall::kStartUp)) {
    return false;
  }
  WSADATA details{};
  // WSAStartup answers 0 on success; the details it fills are not read.
  return ::WSAStartup(kWinsockVersion, &details) == 0;
}

bool cleanUpSocketLibrary() {
  if (!socketCallAllowed(SocketCall::kCleanUp)) {
    return false;
  }
  return ::WSACleanup() == 0;
}

}  // namespace dmtevbus::platform
