#include "platform/sockets.h"

#include <winsock.h>

#include "platform/socket_gate.h"

namespace dmtevbus::platform {

static_assert(kInvalidSocket == INVALID_SOCKET, "SocketHandle must carry a SOCKET unchanged");

SocketHandle openStreamSocket() {
  if (!socketCallAllowed(SocketCall::kOpenSocket)) {
    return kInvalidSocket;
  }
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, 0);
  if (handle == INVALID_SOCKET) {
    return kInvalidSocket;
  }
  // Winsock 1.1 has no flag for this at creation; a socket handle is a
  // kernel handle, so its inheritance is switched off afterwards.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  return handle;
}

bool setNonBlocking(SocketHandle socket) {
  u_long nonBlocking = 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

int pendingSocketError(SocketHandle socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    const int asked = ::WSAGetLastError();
    return asked != 0 ? asked : -1;
  }
  return error;
}

// Windows raises no signal for a send on a connection the peer has closed.
int32_t sendBytes(SocketHandle socket, const void* bytes, int32_t length) {
  return ::send(socket, static_cast<const char*>(bytes), length, 0);
}

int32_t receiveBytes(SocketHandle socket, void* buffer, int32_t length) {
  return ::recv(socket, static_cast<char*>(buffer), length, 0);
}

void closeSocket(SocketHandle socket) {
  ::closesocket(socket);
}

}  // namespace dmtevbus::platform
