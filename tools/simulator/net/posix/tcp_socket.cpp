#include "tools/simulator/net/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace dmtevbus::simulator {

std::string socketErrorText(int code) {
  return std::generic_category().message(code);
}

namespace {

std::system_error systemError(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

int fd(NativeSocket native) {
  return static_cast<int>(native);
}

bool wouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

Ready waitFor(NativeSocket native, short events, const WakeUp& wakeUp, int timeoutMs) {
  pollfd watched[] = {{fd(native), events, 0}, {fd(wakeUp.watched()), POLLIN, 0}};
  int ready = ::poll(watched, 2, timeoutMs < 0 ? -1 : timeoutMs);
  if (ready < 0) {
    // An interruption counts as a spurious wake-up: the caller looks again.
    return errno == EINTR ? Ready::kTimedOut : Ready::kFailed;
  }
  if (watched[1].revents != 0) {
    return Ready::kWoken;
  }
  // A hang-up or an error is ready too: the receive or send that follows
  // tells which.
  return ready == 0 ? Ready::kTimedOut : Ready::kReady;
}

std::string dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

WakeUp::WakeUp() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw systemError("cannot create the stop wake-up");
  }
  watched_ = ends[0];
  poster_ = ends[1];
}

WakeUp::~WakeUp() {
  ::close(fd(watched_));
  ::close(fd(poster_));
}

void WakeUp::post() {
  // Nothing ever reads the pipe, so one byte keeps it readable for every
  // wait from now on; a full pipe is posted already.
  char byte = 0;
  while (::write(fd(poster_), &byte, 1) < 0 && errno == EINTR) {
  }
}

TcpSocket TcpSocket::listenOn(const std::string& address, uint16_t port) {
  const std::string where = address + ":" + std::to_string(port);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    errno = EINVAL;
    throw systemError("not an IPv4 address: " + address);
  }
  TcpSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    throw systemError("cannot create a socket for " + where);
  }
  // Lets a restarted simulator take its ports while old connections linger;
  // a listener that is still there keeps its port all the same (no
  // SO_REUSEPORT, which would let two share it).
  int on = 1;
  ::setsockopt(fd(listener.native_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd(listener.native_), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd(listener.native_), SOMAXCONN) != 0) {
    throw systemError("cannot listen on " + where);
  }
  return listener;
}

Ready TcpSocket::waitReadable(const WakeUp& wakeUp, int timeoutMs) const {
  return waitFor(native_, POLLIN, wakeUp, timeoutMs);
}

Ready TcpSocket::waitWritable(const WakeUp& wakeUp, int timeoutMs) const {
  return waitFor(native_, POLLOUT, wakeUp, timeoutMs);
}

TcpSocket TcpSocket::accept(std::string& peerAddress, uint16_t& peerPort) const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  TcpSocket connection(::accept4(fd(native_), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (connection.valid()) {
    // A reply leaves in more than one send; without this, each waits for
    // the client's delayed acknowledgement of the one before.
    int on = 1;
    ::setsockopt(fd(connection.native_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    peerAddress = dotted(peer);
    peerPort = ntohs(peer.sin_port);
  }
  return connection;
}

void TcpSocket::localAddress(std::string& address, uint16_t& port) const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd(native_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    address = "?";
    port = 0;
    return;
  }
  address = dotted(local);
  port = ntohs(local.sin_port);
}

long TcpSocket::receive(char* buffer, size_t size) const {
  ssize_t count = ::recv(fd(native_), buffer, size, 0);
  if (count < 0) {
    return wouldBlock() ? kWouldBlock : kSocketFailed;
  }
  return static_cast<long>(count);
}

long TcpSocket::send(const char* bytes, size_t size) const {
  ssize_t count = ::send(fd(native_), bytes, size, MSG_NOSIGNAL);
  if (count < 0) {
    return wouldBlock() ? kWouldBlock : kSocketFailed;
  }
  return static_cast<long>(count);
}

void TcpSocket::shutdownSending() const {
  ::shutdown(fd(native_), SHUT_WR);
}

void TcpSocket::close() {
  if (native_ != kNoSocket) {
    ::close(fd(native_));
    native_ = kNoSocket;
  }
}

}  // namespace dmtevbus::simulator
