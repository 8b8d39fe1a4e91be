/*
 * Wraps the POSIX socket calls for IPv4 TCP, asking the test gate before a socket is opened and
 * mapping failures to kInvalidSocket or negative counts.
 */
#include "platform/sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_gate.h"

namespace dmtevbus::platform {

SocketHandle openStreamSocket() {
  if (!socketCallAllowed(SocketCall::kOpenSocket)) {
    return kInvalidSocket;
  }
  // SOCK_CLOEXEC keeps the descriptor from passing into child processes across exec.
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return handle < 0 ? kInvalidSocket : handle;
}

bool setNonBlocking(SocketHandle socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

int pendingSocketError(SocketHandle socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    // When getsockopt itself fails, its errno is reported, or -1 if errno is zero, so the failure
    // still reads as an error.
    return errno != 0 ? errno : -1;
  }
  return error;
}

int32_t sendBytes(SocketHandle socket, const void* bytes, int32_t length) {
  return static_cast<int32_t>(
      ::send(socket, bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL));
}

int32_t receiveBytes(SocketHandle socket, void* buffer, int32_t length) {
  return static_cast<int32_t>(::recv(socket, buffer, static_cast<std::size_t>(length), 0));
}

void closeSocket(SocketHandle socket) {
  ::close(socket);
}

}  // namespace dmtevbus::platform
