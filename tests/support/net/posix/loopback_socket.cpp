/*
 * Implements the loopback socket interface with POSIX calls. Sockets are created close-on-exec,
 * sends never raise SIGPIPE, EINTR counts as would-block, and a listener is stopped in place by
 * shutting down its read side after turning reuse off. Error paths keep errno from the failing
 * call, so lastSocketError can report it.
 */
#include "tests/support/net/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dmtevbus::testing {
namespace {

bool wouldBlock() {
  // Counting EINTR here makes an interrupted call look like one to retry, not a failure.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool fillAddress(const std::string& address, uint16_t port, sockaddr_in& filled) {
  filled = {};
  filled.sin_family = AF_INET;
  filled.sin_port = htons(port);
  // inet_pton returns 1 only for a valid dotted IPv4 address; anything else, a host name included,
  // fails.
  return ::inet_pton(AF_INET, address.c_str(), &filled.sin_addr) == 1;
}

}  // namespace

SocketLibraryUse::SocketLibraryUse() = default;
SocketLibraryUse::~SocketLibraryUse() = default;

TestSocket bindStreamSocket(const std::string& address, uint16_t port, bool listen, bool reuse) {
  sockaddr_in local;
  if (!fillAddress(address, port, local)) {
    // Sets errno so that lastSocketError explains the rejected address text.
    errno = EINVAL;
    return kNoTestSocket;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return kNoTestSocket;
  }
  const int reuseFlag = reuse ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuseFlag, sizeof reuseFlag);
  // Backlog 16; with listen false the socket is only bound, so connecting to it is refused.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      (listen && ::listen(fd, 16) != 0)) {
    // close may overwrite errno, so the bind or listen error is kept across it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return kNoTestSocket;
  }
  return fd;
}

uint16_t boundPort(TestSocket socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 0;
  }
  return ntohs(local.sin_port);
}

TestSocket acceptConnection(TestSocket listener, bool nonBlocking) {
  const int fd =
      ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
  return fd < 0 ? kNoTestSocket : fd;
}

// Shutting a listening socket down makes it stop listening while it stays
// bound. Without reuse, no other socket can bind the address then.
TestSocket stopListening(TestSocket listener) {
  const int reuse = 0;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  ::shutdown(listener, SHUT_RD);
  // The same descriptor goes on holding the address, so the caller keeps using it.
  return listener;
}

void closeTestSocket(TestSocket socket) {
  if (socket != kNoTestSocket) {
    ::close(socket);
  }
}

long receiveSome(TestSocket socket, char* buffer, std::size_t size, bool dontWait) {
  // MSG_DONTWAIT makes only this call non-blocking and leaves the socket's own mode unchanged.
  const ssize_t got = ::recv(socket, buffer, size, dontWait ? MSG_DONTWAIT : 0);
  if (got >= 0) {
    return static_cast<long>(got);
  }
  return wouldBlock() ? kWouldBlock : kSocketFailed;
}

long sendSome(TestSocket socket, const char* bytes, std::size_t size) {
  const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
  if (sent >= 0) {
    return static_cast<long>(sent);
  }
  return wouldBlock() ? kWouldBlock : kSocketFailed;
}

bool pollSockets(std::vector<PolledSocket>& sockets, int timeoutMs) {
  std::vector<pollfd> polled;
  for (const PolledSocket& entry : sockets) {
    const short events =
        static_cast<short>((entry.read ? POLLIN : 0) | (entry.write ? POLLOUT : 0));
    polled.push_back({entry.socket, events, 0});
  }
  // Results are cleared before polling, so a failed poll leaves every entry not ready.
  for (PolledSocket& entry : sockets) {
    entry.readable = false;
    entry.writable = false;
  }
  // kNoTestSocket is -1, and poll skips a negative descriptor, giving it no events.
  const int ready = ::poll(polled.data(), polled.size(), timeoutMs);
  if (ready < 0) {
    // An interrupted poll returns true with nothing ready; any other failure returns false.
    return errno == EINTR;
  }
  for (std::size_t index = 0; index < sockets.size(); ++index) {
    const short got = polled[index].revents;
    // Hang-up, error and invalid descriptor count as readable, so the receive that follows reports
    // 0 or a failure.
    sockets[index].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    sockets[index].writable = (got & POLLOUT) != 0;
  }
  return true;
}

TestSocket openSelfConnectedDatagramSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return kNoTestSocket;
  }
  sockaddr_in local;
  // Port 0 lets the system choose a free port; getsockname reads it back so the socket can connect
  // to its own address.
  fillAddress("127.0.0.1", 0, local);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return kNoTestSocket;
  }
  return fd;
}

int processNumber() {
  return static_cast<int>(::getpid());
}

std::string lastSocketError() {
  return std::strerror(errno);
}

}  // namespace dmtevbus::testing
