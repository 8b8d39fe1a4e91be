// The sockets over POSIX: close-on-exec from the start, MSG_NOSIGNAL on
// every send, EINTR taken as "not yet".
#include "tools/sockets/native.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dmtevbus::sockets {

int lastError() {
  return errno;
}

std::string errorText(int code) {
  return std::generic_category().message(code);
}

bool poll(Polled* sockets, std::size_t count, int timeoutMs) {
  // A server's wait watches two sockets; only a fixture's many take the heap.
  pollfd few[native::kFewSockets];
  std::vector<pollfd> many(count > native::kFewSockets ? count : 0);
  pollfd* polled = count > native::kFewSockets ? many.data() : few;
  for (std::size_t index = 0; index < count; ++index) {
    const short events = static_cast<short>((sockets[index].read ? POLLIN : 0) |
                                            (sockets[index].write ? POLLOUT : 0));
    // poll ignores negative descriptors, as kNoSocket entries are to be.
    polled[index] = {static_cast<int>(sockets[index].socket), events, 0};
    sockets[index].readable = false;
    sockets[index].writable = false;
  }
  if (::poll(polled, count, timeoutMs < 0 ? -1 : timeoutMs) < 0) {
    return errno == EINTR;
  }
  for (std::size_t index = 0; index < count; ++index) {
    const short got = polled[index].revents;
    sockets[index].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    sockets[index].writable = (got & POLLOUT) != 0;
  }
  return true;
}

// Shutting a listening socket down makes it stop listening while it stays
// bound; without reuse, no other socket can bind the address then. A port
// that the system chose is given back by the shutdown (getsockname still
// names it), so a socket that can bind it now takes it over.
bool Socket::stopListening() {
  std::string address;
  uint16_t port = 0;
  localAddress(address, port);
  native::claimAddress(native_, false);
  ::shutdown(native::systemSocket(native_), SHUT_RD);
  if (port == 0) {
    close();
    return false;
  }
  Socket holder = bindStream(address, port, false, Mode::kBlocking, false);
  if (holder.valid()) {
    *this = std::move(holder);
  }
  return true;
}

namespace native {

bool startOnce() {
  return true;
}

NativeSocket open(int type, int protocol) {
  const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  return socket < 0 ? kNoSocket : socket;
}

bool setMode(NativeSocket socket, Mode mode) {
  const int flags = ::fcntl(systemSocket(socket), F_GETFL);
  const int wanted = mode == Mode::kNonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return flags >= 0 && (wanted == flags || ::fcntl(systemSocket(socket), F_SETFL, wanted) == 0);
}

void close(NativeSocket socket) {
  ::close(systemSocket(socket));
}

void setLastError(int code) {
  errno = code;
}

const std::error_category& errorCategory() {
  return std::generic_category();
}

bool wouldBlockNow() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void claimAddress(NativeSocket socket, bool reuse) {
  const int flag = reuse ? 1 : 0;
  ::setsockopt(systemSocket(socket), SOL_SOCKET, SO_REUSEADDR, &flag, sizeof flag);
}

NativeSocket accept(NativeSocket listener, sockaddr_in& peer, Mode mode) {
  socklen_t length = sizeof peer;
  const int socket = ::accept4(systemSocket(listener), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | (mode == Mode::kNonBlocking ? SOCK_NONBLOCK : 0));
  return socket < 0 ? kNoSocket : socket;
}

long receive(NativeSocket socket, char* buffer, std::size_t size, bool dontWait) {
  return static_cast<long>(::recv(systemSocket(socket), buffer, size, dontWait ? MSG_DONTWAIT : 0));
}

long send(NativeSocket socket, const char* bytes, std::size_t size) {
  return static_cast<long>(::send(systemSocket(socket), bytes, size, MSG_NOSIGNAL));
}

void shutdownSending(NativeSocket socket) {
  ::shutdown(systemSocket(socket), SHUT_WR);
}

void shutdownBoth(NativeSocket socket) {
  ::shutdown(systemSocket(socket), SHUT_RDWR);
}

}  // namespace native
}  // namespace dmtevbus::sockets
