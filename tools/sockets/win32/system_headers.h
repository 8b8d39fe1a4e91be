// The Winsock 2 declarations that the shared socket code uses, under the
// names POSIX gives them (ws2tcpip.h has socklen_t and inet_pton).
#pragma once

// winsock2.h first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace dmtevbus::sockets::native {

using SystemSocket = SOCKET;
constexpr int kInvalidArgument = WSAEINVAL;

}  // namespace dmtevbus::sockets::native
