#include "tools/simulator/net/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace dmtevbus::simulator {

namespace {

// Winsock is started once, on the first socket, and stays up until the
// process ends.
void startWinsock() {
  static const int started = [] {
    WSADATA data;
    int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
      throw std::system_error(result, std::system_category(), "cannot start Winsock");
    }
    return 0;
  }();
  (void)started;
}

// Winsock's codes, told in the system's words, and equal to the errno
// conditions that callers compare with (a port in use, an address that is
// not this machine's).
class WinsockCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "winsock"; }
  std::string message(int code) const override { return socketErrorText(code); }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case WSAEADDRINUSE:
        return std::errc::address_in_use;
      case WSAEADDRNOTAVAIL:
        return std::errc::address_not_available;
      case WSAEACCES:
        return std::errc::permission_denied;
      default:
        return std::error_condition(code, *this);
    }
  }
};

const std::error_category& winsockCategory() {
  static const WinsockCategory category;
  return category;
}

std::system_error systemError(const std::string& what) {
  return std::system_error(::WSAGetLastError(), winsockCategory(), what);
}

SOCKET handle(NativeSocket native) {
  return static_cast<SOCKET>(native);
}

NativeSocket toNative(SOCKET socket) {
  return static_cast<NativeSocket>(socket);
}

bool wouldBlock() {
  int code = ::WSAGetLastError();
  return code == WSAEWOULDBLOCK || code == WSAEINTR;
}

bool setNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

Ready waitFor(NativeSocket watched, bool forWriting, const WakeUp& wakeUp, int timeoutMs) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_SET(handle(wakeUp.watched()), &readable);
  FD_SET(handle(watched), forWriting ? &writable : &readable);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // The first argument is ignored by Winsock.
  int ready = ::select(0, &readable, &writable, nullptr, timeoutMs < 0 ? nullptr : &limit);
  if (ready == SOCKET_ERROR) {
    return ::WSAGetLastError() == WSAEINTR ? Ready::kTimedOut : Ready::kFailed;
  }
  if (FD_ISSET(handle(wakeUp.watched()), &readable)) {
    return Ready::kWoken;
  }
  return ready == 0 ? Ready::kTimedOut : Ready::kReady;
}

std::string dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Words for the codes a simulator meets most, where the system has none of
// its own (wine's message table lacks Winsock's).
const char* knownWinsockWords(int code) {
  switch (code) {
    case WSAEACCES:
      return "Permission denied";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAEMFILE:
      return "Too many open sockets";
    case WSAENOBUFS:
      return "No buffer space available";
    case WSAETIMEDOUT:
      return "Connection timed out";
    default:
      return nullptr;
  }
}

}  // namespace

std::string socketErrorText(int code) {
  char* text = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  ::LocalFree(text);
  // Some texts break their lines; all end with a full stop and a line break.
  for (char& letter : words) {
    if (letter == '\r' || letter == '\n') {
      letter = ' ';
    }
  }
  while (!words.empty() && (words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  if (!words.empty()) {
    return words;
  }
  const char* known = knownWinsockWords(code);
  return known != nullptr ? known : "Winsock error " + std::to_string(code);
}

// Winsock waits only on sockets, so the wake-up is a datagram socket on
// loopback that a second one sends to: nothing reads it, so one datagram
// keeps it readable for every wait from then on.
WakeUp::WakeUp() {
  startWinsock();
  SOCKET watched = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET poster = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  watched_ = toNative(watched);
  poster_ = toNative(poster);
  sockaddr_in address = loopback(0);
  int length = sizeof address;
  if (watched == INVALID_SOCKET || poster == INVALID_SOCKET ||
      ::bind(watched, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(watched, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(poster, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::system_error error = systemError("cannot create the stop wake-up");
    if (watched != INVALID_SOCKET) {
      ::closesocket(watched);
    }
    if (poster != INVALID_SOCKET) {
      ::closesocket(poster);
    }
    throw error;
  }
}

WakeUp::~WakeUp() {
  ::closesocket(handle(watched_));
  ::closesocket(handle(poster_));
}

void WakeUp::post() {
  char byte = 0;
  ::send(handle(poster_), &byte, 1, 0);
}

TcpSocket TcpSocket::listenOn(const std::string& address, uint16_t port) {
  startWinsock();
  const std::string where = address + ":" + std::to_string(port);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + address);
  }
  TcpSocket listener(toNative(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!listener.valid()) {
    throw systemError("cannot create a socket for " + where);
  }
  // A port taken by another listener must show as taken: Winsock's
  // SO_REUSEADDR would let this one steal it, SO_EXCLUSIVEADDRUSE does not.
  BOOL on = TRUE;
  ::setsockopt(handle(listener.native_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
  if (!setNonBlocking(handle(listener.native_)) ||
      ::bind(handle(listener.native_), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(handle(listener.native_), SOMAXCONN) != 0) {
    throw systemError("cannot listen on " + where);
  }
  return listener;
}

Ready TcpSocket::waitReadable(const WakeUp& wakeUp, int timeoutMs) const {
  return waitFor(native_, false, wakeUp, timeoutMs);
}

Ready TcpSocket::waitWritable(const WakeUp& wakeUp, int timeoutMs) const {
  return waitFor(native_, true, wakeUp, timeoutMs);
}

TcpSocket TcpSocket::accept(std::string& peerAddress, uint16_t& peerPort) const {
  sockaddr_in peer{};
  int length = sizeof peer;
  TcpSocket connection(
      toNative(::accept(handle(native_), reinterpret_cast<sockaddr*>(&peer), &length)));
  if (connection.valid()) {
    if (!setNonBlocking(handle(connection.native_))) {
      return TcpSocket();
    }
    // A reply leaves in more than one send; without this, each waits for
    // the client's delayed acknowledgement of the one before.
    BOOL on = TRUE;
    ::setsockopt(handle(connection.native_), IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&on), sizeof on);
    peerAddress = dotted(peer);
    peerPort = ntohs(peer.sin_port);
  }
  return connection;
}

void TcpSocket::localAddress(std::string& address, uint16_t& port) const {
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(handle(native_), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    address = "?";
    port = 0;
    return;
  }
  address = dotted(local);
  port = ntohs(local.sin_port);
}

long TcpSocket::receive(char* buffer, size_t size) const {
  int count = ::recv(handle(native_), buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (count == SOCKET_ERROR) {
    return wouldBlock() ? kWouldBlock : kSocketFailed;
  }
  return count;
}

long TcpSocket::send(const char* bytes, size_t size) const {
  // Winsock raises no signal for a peer that has closed.
  int count = ::send(handle(native_), bytes, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (count == SOCKET_ERROR) {
    return wouldBlock() ? kWouldBlock : kSocketFailed;
  }
  return count;
}

void TcpSocket::shutdownSending() const {
  ::shutdown(handle(native_), SD_SEND);
}

void TcpSocket::close() {
  if (native_ != kNoSocket) {
    ::closesocket(handle(native_));
    native_ = kNoSocket;
  }
}

}  // namespace dmtevbus::simulator
