// The Winsock 1.1 declarations that platform/sockets.cpp uses, and what it
// asks of WSAGetLastError.
#pragma once

#include <winsock.h>

namespace dmtevbus::platform {

// Whether a connection attempt that did not finish at once goes on in the
// background.
inline bool connectGoesOn() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

}  // namespace dmtevbus::platform
