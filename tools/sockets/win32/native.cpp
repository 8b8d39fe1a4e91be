// The sockets over Winsock 2: handles not inherited by child processes,
// WSAEINTR taken as "not yet"; Winsock raises no signal on a send to a
// closed peer.
#include "tools/sockets/native.h"

#include <windows.h>

#include <climits>

namespace dmtevbus::sockets {
namespace {

// Words for the codes a tool meets most, where the system has none of its
// own (wine's message table lacks Winsock's).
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

// Winsock's codes, told in the system's words, and equal to the errno
// conditions that callers compare with.
class WinsockCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "winsock"; }
  std::string message(int code) const override { return errorText(code); }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case WSAEADDRINUSE:
        return std::errc::address_in_use;
      case WSAEADDRNOTAVAIL:
        return std::errc::address_not_available;
      case WSAEACCES:
        return std::errc::permission_denied;
      case WSAEINVAL:
        return std::errc::invalid_argument;
      default:
        return std::error_condition(code, *this);
    }
  }
};

int clamped(std::size_t size) {
  return static_cast<int>(size < static_cast<std::size_t>(INT_MAX) ? size : INT_MAX);
}

}  // namespace

int lastError() {
  return ::WSAGetLastError();
}

std::string errorText(int code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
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

bool poll(Polled* sockets, std::size_t count, int timeoutMs) {
  // A server's wait watches two sockets; only a fixture's many take the heap.
  WSAPOLLFD few[native::kFewSockets];
  std::size_t fewEntries[native::kFewSockets];
  std::vector<WSAPOLLFD> many(count > native::kFewSockets ? count : 0);
  std::vector<std::size_t> manyEntries(many.size());
  WSAPOLLFD* polled = count > native::kFewSockets ? many.data() : few;
  std::size_t* entryOf = count > native::kFewSockets ? manyEntries.data() : fewEntries;
  ULONG watched = 0;
  for (std::size_t index = 0; index < count; ++index) {
    sockets[index].readable = false;
    sockets[index].writable = false;
    // WSAPoll fails on an invalid handle rather than passing over it.
    if (sockets[index].socket == kNoSocket) {
      continue;
    }
    const short events = static_cast<short>((sockets[index].read ? POLLRDNORM : 0) |
                                            (sockets[index].write ? POLLWRNORM : 0));
    polled[watched] = {native::systemSocket(sockets[index].socket), events, 0};
    entryOf[watched++] = index;
  }
  if (watched == 0) {
    ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return true;
  }
  if (::WSAPoll(polled, watched, timeoutMs < 0 ? -1 : timeoutMs) == SOCKET_ERROR) {
    return ::WSAGetLastError() == WSAEINTR;
  }
  for (ULONG at = 0; at < watched; ++at) {
    const short got = polled[at].revents;
    sockets[entryOf[at]].readable = (got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    sockets[entryOf[at]].writable = (got & POLLWRNORM) != 0;
  }
  return true;
}

// Winsock cannot take a socket out of listening: a fresh socket, bound but
// not listening, takes the address over from the closed listener.
bool Socket::stopListening() {
  std::string address;
  uint16_t port = 0;
  localAddress(address, port);
  close();
  if (port == 0) {
    return false;
  }
  *this = bindStream(address, port, false, Mode::kBlocking);
  return valid();
}

namespace native {

bool startOnce() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

NativeSocket open(int type, int protocol) {
  const SOCKET socket = ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return socket == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(socket);
}

bool setMode(NativeSocket socket, Mode mode) {
  u_long nonBlocking = mode == Mode::kNonBlocking ? 1 : 0;
  return ::ioctlsocket(systemSocket(socket), FIONBIO, &nonBlocking) == 0;
}

void close(NativeSocket socket) {
  ::closesocket(systemSocket(socket));
}

void setLastError(int code) {
  ::WSASetLastError(code);
}

const std::error_category& errorCategory() {
  static const WinsockCategory category;
  return category;
}

bool wouldBlockNow() {
  const int code = ::WSAGetLastError();
  return code == WSAEWOULDBLOCK || code == WSAEINTR;
}

// Windows lets a second socket with SO_REUSEADDR share a bound address, even
// one that listens; exclusive use keeps it this socket's, as a plain bind
// does on POSIX. Winsock's SO_REUSEADDR means sharing, so reuse is not
// asked of it.
void claimAddress(NativeSocket socket, bool) {
  const BOOL on = TRUE;
  ::setsockopt(systemSocket(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

NativeSocket accept(NativeSocket listener, sockaddr_in& peer, Mode mode) {
  int length = sizeof peer;
  const SOCKET socket =
      ::accept(systemSocket(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  if (socket == INVALID_SOCKET) {
    return kNoSocket;
  }
  // An accepted socket takes the listener's mode; it must have the one
  // asked, and no child process may inherit it.
  if (!setMode(static_cast<NativeSocket>(socket), mode) ||
      !::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    ::closesocket(socket);
    return kNoSocket;
  }
  return static_cast<NativeSocket>(socket);
}

long receive(NativeSocket socket, char* buffer, std::size_t size, bool dontWait) {
  // Winsock has no per-call non-blocking flag: ask first whether data (or
  // the peer's close) waits.
  if (dontWait) {
    Polled readable{socket, true, false};
    if (!sockets::poll(&readable, 1, 0) || !readable.readable) {
      ::WSASetLastError(WSAEWOULDBLOCK);
      return -1;
    }
  }
  return ::recv(systemSocket(socket), buffer, clamped(size), 0);
}

long send(NativeSocket socket, const char* bytes, std::size_t size) {
  return ::send(systemSocket(socket), bytes, clamped(size), 0);
}

void shutdownSending(NativeSocket socket) {
  ::shutdown(systemSocket(socket), SD_SEND);
}

void shutdownBoth(NativeSocket socket) {
  ::shutdown(systemSocket(socket), SD_BOTH);
}

}  // namespace native
}  // namespace dmtevbus::sockets
