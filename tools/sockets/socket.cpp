// What POSIX sockets and Winsock share: the BSD calls with the same names
// and meaning on both. What differs stands in posix/ and win32/ (native.h).
#include "tools/sockets/socket.h"

#include <utility>

#include "tools/sockets/native.h"
#include "tools/sockets/wake_up.h"

namespace dmtevbus::sockets {
namespace {

using native::systemSocket;

bool fillAddress(const std::string& address, uint16_t port, sockaddr_in& filled) {
  filled = {};
  filled.sin_family = AF_INET;
  filled.sin_port = htons(port);
  return ::inet_pton(AF_INET, address.c_str(), &filled.sin_addr) == 1;
}

// Starts the socket library and reads the address; false, with the error
// set, when either fails.
bool readyFor(const std::string& address, uint16_t port, sockaddr_in& filled) {
  if (!native::startOnce()) {
    return false;
  }
  if (!fillAddress(address, port, filled)) {
    // inet_pton sets no error of its own here, so the invalid-argument code is set for lastErrorAs
    // to report.
    native::setLastError(native::kInvalidArgument);
    return false;
  }
  return true;
}

std::string dotted(const sockaddr_in& address) {
  // If inet_ntop fails, the text stays "?".
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// A reply or a request leaves in more than one send; without this, each
// waits for the peer's delayed acknowledgement of the one before.
void sendAtOnce(NativeSocket socket) {
  const int on = 1;
  ::setsockopt(systemSocket(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

// Closes the socket without losing the error that made the caller give up.
void closeKeepingError(NativeSocket socket) {
  // Read first, because the close may itself set the error.
  const int saved = lastError();
  native::close(socket);
  native::setLastError(saved);
}

Ready waitFor(NativeSocket socket, bool forWriting, const WakeUp& wakeUp, int timeoutMs) {
  // The wake-up is watched for reading next to the socket and checked first, so a wake-up wins
  // even when the socket is ready too.
  Polled watched[] = {{wakeUp.watched(), true, false}, {socket, !forWriting, forWriting}};
  if (!poll(watched, 2, timeoutMs)) {
    return Ready::kFailed;
  }
  if (watched[0].readable) {
    return Ready::kWoken;
  }
  // Nothing flagged means the timeout ran out; an interrupted poll also returns true with no flags
  // and so reads as kTimedOut.
  return watched[1].readable || watched[1].writable ? Ready::kReady : Ready::kTimedOut;
}

}  // namespace

Socket::~Socket() {
  close();
}

// The source is left as kNoSocket so that its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, kNoSocket)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the very socket it then keeps.
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kNoSocket);
  }
  return *this;
}

// On any failure returns an invalid Socket with the system error kept for lastError or
// lastErrorAs; the reuse flag is set before the bind.
Socket Socket::bindStream(const std::string& address, uint16_t port, bool listen, Mode mode,
                          bool reuse) {
  sockaddr_in local;
  if (!readyFor(address, port, local)) {
    return Socket();
  }
  Socket bound(native::open(SOCK_STREAM, IPPROTO_TCP));
  if (!bound.valid()) {
    return bound;
  }
  native::claimAddress(bound.native_, reuse);
  if (!native::setMode(bound.native_, mode) ||
      ::bind(systemSocket(bound.native_), reinterpret_cast<const sockaddr*>(&local),
             sizeof local) != 0 ||
      (listen && ::listen(systemSocket(bound.native_), SOMAXCONN) != 0)) {
    closeKeepingError(std::exchange(bound.native_, kNoSocket));
  }
  return bound;
}

Socket Socket::listenOn(const std::string& address, uint16_t port) {
  // Non-blocking, so that an accept with no client waiting returns at once.
  Socket listener = bindStream(address, port, true, Mode::kNonBlocking);
  if (!listener.valid()) {
    throw lastErrorAs("cannot listen on " + address + ":" + std::to_string(port));
  }
  return listener;
}

Socket Socket::connectTo(const std::string& address, uint16_t port,
                         const std::string& fromAddress) {
  sockaddr_in peer;
  if (!readyFor(address, port, peer)) {
    return Socket();
  }
  // With a source address, the socket is first bound to it on port 0 so that the system picks the
  // port.
  Socket connection = fromAddress.empty()
                          ? Socket(native::open(SOCK_STREAM, IPPROTO_TCP))
                          : bindStream(fromAddress, 0, false, Mode::kBlocking, false);
  if (connection.valid()) {
    if (::connect(systemSocket(connection.native_), reinterpret_cast<const sockaddr*>(&peer),
                  sizeof peer) != 0) {
      closeKeepingError(std::exchange(connection.native_, kNoSocket));
    } else {
      // Only a connected socket gets TCP_NODELAY; a failed connect returns an invalid socket with
      // its error kept.
      sendAtOnce(connection.native_);
    }
  }
  return connection;
}

// A non-blocking UDP socket bound to a system-chosen loopback port and connected to that same
// port, so that what it sends it receives itself; getsockname is needed because the port is known
// only after the bind.
Socket Socket::datagramToSelf() {
  if (!native::startOnce()) {
    return Socket();
  }
  Socket socket(native::open(SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in local;
  // The literal address always parses, so the result is not checked.
  fillAddress("127.0.0.1", 0, local);
  socklen_t length = sizeof local;
  if (socket.valid() && (::bind(systemSocket(socket.native_),
                                reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                         ::getsockname(systemSocket(socket.native_),
                                       reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
                         ::connect(systemSocket(socket.native_),
                                   reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                         !native::setMode(socket.native_, Mode::kNonBlocking))) {
    closeKeepingError(std::exchange(socket.native_, kNoSocket));
  }
  return socket;
}

uint16_t Socket::localPort() const {
  std::string address;
  uint16_t port = 0;
  localAddress(address, port);
  return port;
}

void Socket::localAddress(std::string& address, uint16_t& port) const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // A socket that cannot name its address reports "?" and port 0.
  if (::getsockname(systemSocket(native_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    address = "?";
    port = 0;
    return;
  }
  address = dotted(local);
  port = ntohs(local.sin_port);
}

Socket Socket::accept(Mode mode, std::string* peerAddress, uint16_t* peerPort) const {
  sockaddr_in peer{};
  Socket connection(native::accept(native_, peer, mode));
  if (connection.valid()) {
    sendAtOnce(connection.native_);
    if (peerAddress != nullptr) {
      *peerAddress = dotted(peer);
    }
    if (peerPort != nullptr) {
      *peerPort = ntohs(peer.sin_port);
    }
  }
  return connection;
}

long Socket::receive(char* buffer, std::size_t size, bool dontWait) const {
  const long count = native::receive(native_, buffer, size, dontWait);
  if (count < 0) {
    // Negative counts become kWouldBlock when the call would block or was interrupted, otherwise
    // kSocketFailed.
    return native::wouldBlockNow() ? kWouldBlock : kSocketFailed;
  }
  return count;
}

long Socket::send(const char* bytes, std::size_t size) const {
  const long count = native::send(native_, bytes, size);
  if (count < 0) {
    return native::wouldBlockNow() ? kWouldBlock : kSocketFailed;
  }
  return count;
}

bool Socket::sendAll(const std::string& bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Short sends resume where they stopped; a would-block waits up to one second for room and
    // tries again, so the loop ends only when every byte went or a send failed.
    const long moved = send(bytes.data() + sent, bytes.size() - sent);
    if (moved > 0) {
      sent += static_cast<std::size_t>(moved);
    } else if (moved == kWouldBlock) {
      Polled writable{native_, false, true};
      poll(&writable, 1, 1000);
    } else {
      // Part of the bytes may already have been sent.
      return false;
    }
  }
  return true;
}

void Socket::shutdownSending() const {
  native::shutdownSending(native_);
}

void Socket::hangUp() const {
  native::shutdownBoth(native_);
}

void Socket::resetOnClose() const {
  // Linger on with a zero timeout: the close then resets the connection and drops unsent data
  // instead of closing in order.
  const linger abortive{1, 0};
  ::setsockopt(systemSocket(native_), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abortive), sizeof abortive);
}

Ready Socket::waitReadable(const WakeUp& wakeUp, int timeoutMs) const {
  return waitFor(native_, false, wakeUp, timeoutMs);
}

Ready Socket::waitWritable(const WakeUp& wakeUp, int timeoutMs) const {
  return waitFor(native_, true, wakeUp, timeoutMs);
}

void Socket::close() {
  // Closing an already closed Socket does nothing, which the destructor and move assignment rely
  // on.
  if (native_ != kNoSocket) {
    native::close(std::exchange(native_, kNoSocket));
  }
}

bool poll(std::vector<Polled>& sockets, int timeoutMs) {
  return poll(sockets.data(), sockets.size(), timeoutMs);
}

std::system_error lastErrorAs(const std::string& what) {
  const int code = lastError();
  // The code is read before the system_error is built, so nothing in between can replace it.
  return std::system_error(code, native::errorCategory(), what);
}

}  // namespace dmtevbus::sockets
