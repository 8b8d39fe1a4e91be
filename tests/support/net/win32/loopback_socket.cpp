/*
 * Implements the loopback socket interface over Winsock. Bound sockets use exclusive address use
 * instead of reuse, and sockets are created non-inheritable. Behaviour that POSIX gets from flags
 * is built by hand: accepted and datagram sockets are switched to non-blocking with ioctlsocket, a
 * dontWait receive polls first, and stopping a listener closes it and binds a fresh, non-listening
 * socket to the same address. The last error is saved across clean-up calls so lastSocketError can
 * report it, and socket calls rely on a live SocketLibraryUse, which starts Winsock 2.2.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h would otherwise bring in the old winsock.h.
#include <windows.h>

#include <string>

#include "tests/support/net/loopback_socket.h"

namespace dmtevbus::testing {
namespace {

bool wouldBlock() {
  const int error = ::WSAGetLastError();
  // WSAEINTR is included so that an interrupted blocking call counts as one to retry.
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

bool fillAddress(const std::string& address, uint16_t port, sockaddr_in& filled) {
  filled = {};
  filled.sin_family = AF_INET;
  filled.sin_port = htons(port);
  return ::inet_pton(AF_INET, address.c_str(), &filled.sin_addr) == 1;
}

// Not inherited by child processes, as close-on-exec sockets on POSIX.
SOCKET openSocket(int type, int protocol) {
  return ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool boundAddress(SOCKET socket, sockaddr_in& local) {
  local = {};
  int length = sizeof local;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0;
}

bool setNonBlocking(SOCKET socket) {
  u_long on = 1;
  // FIONBIO with a non-zero value makes the socket non-blocking for every later call.
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

}  // namespace

SocketLibraryUse::SocketLibraryUse() {
  WSADATA data;
  // started_ records success, so that only a successful start is matched by WSACleanup.
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibraryUse::~SocketLibraryUse() {
  if (started_) {
    ::WSACleanup();
  }
}

// The reuse flag has no effect here; every bind below asks for exclusive use.
TestSocket bindStreamSocket(const std::string& address, uint16_t port, bool listen, bool) {
  sockaddr_in local;
  if (!fillAddress(address, port, local)) {
    ::WSASetLastError(WSAEINVAL);
    return kNoTestSocket;
  }
  const SOCKET socket = openSocket(SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    return kNoTestSocket;
  }
  // Windows lets a second socket with SO_REUSEADDR share a bound address,
  // even one that listens; exclusive use keeps a claimed address this
  // process's, as a plain bind does on POSIX.
  const BOOL on = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      (listen && ::listen(socket, 16) != 0)) {
    // closesocket may replace the last error, so the bind or listen error is saved and restored
    // around it.
    const int saved = ::WSAGetLastError();
    ::closesocket(socket);
    ::WSASetLastError(saved);
    return kNoTestSocket;
  }
  return socket;
}

uint16_t boundPort(TestSocket socket) {
  sockaddr_in local;
  return boundAddress(socket, local) ? ntohs(local.sin_port) : 0;
}

TestSocket acceptConnection(TestSocket listener, bool nonBlocking) {
  const SOCKET socket = ::accept(listener, nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    return kNoTestSocket;
  }
  // Winsock's accept takes no flag for the new socket's mode, so the mode is switched afterwards;
  // if that fails, the connection is closed instead of being returned blocking.
  if (nonBlocking && !setNonBlocking(socket)) {
    ::closesocket(socket);
    return kNoTestSocket;
  }
  return socket;
}

// Winsock cannot take a socket out of listening: a fresh socket, bound but
// not listening, takes the address over from the closed listener.
TestSocket stopListening(TestSocket listener) {
  sockaddr_in local;
  // The address is read before closing, since a closed socket can no longer report it.
  const bool named = boundAddress(listener, local);
  ::closesocket(listener);
  if (!named) {
    return kNoTestSocket;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  // Binds the same address and port with listen false; if another socket has taken them since the
  // close, kNoTestSocket comes back, meaning the address was lost.
  return bindStreamSocket(text, ntohs(local.sin_port), false);
}

void closeTestSocket(TestSocket socket) {
  if (socket != kNoTestSocket) {
    ::closesocket(socket);
  }
}

long receiveSome(TestSocket socket, char* buffer, std::size_t size, bool dontWait) {
  // Winsock has no per-call non-blocking flag: ask first whether data (or
  // the peer's close) waits.
  if (dontWait) {
    std::vector<PolledSocket> readable{{socket, true, false}};
    // A zero timeout makes this a check only; a hang-up also counts as readable, so recv then
    // returns 0.
    if (!pollSockets(readable, 0) || !readable[0].readable) {
      return kWouldBlock;
    }
  }
  const int got = ::recv(socket, buffer, static_cast<int>(size), 0);
  if (got >= 0) {
    return got;
  }
  return wouldBlock() ? kWouldBlock : kSocketFailed;
}

long sendSome(TestSocket socket, const char* bytes, std::size_t size) {
  // Windows raises no signal for a closed peer, so no flag is needed to match MSG_NOSIGNAL.
  const int sent = ::send(socket, bytes, static_cast<int>(size), 0);
  if (sent >= 0) {
    return sent;
  }
  return wouldBlock() ? kWouldBlock : kSocketFailed;
}

bool pollSockets(std::vector<PolledSocket>& sockets, int timeoutMs) {
  std::vector<WSAPOLLFD> polled;
  // entryOf maps each slot handed to WSAPoll back to the caller's entry, since kNoTestSocket
  // entries are left out.
  std::vector<std::size_t> entryOf;
  for (std::size_t index = 0; index < sockets.size(); ++index) {
    sockets[index].readable = false;
    sockets[index].writable = false;
    if (sockets[index].socket == kNoTestSocket) {
      continue;
    }
    const short events = static_cast<short>((sockets[index].read ? POLLRDNORM : 0) |
                                            (sockets[index].write ? POLLWRNORM : 0));
    polled.push_back({sockets[index].socket, events, 0});
    entryOf.push_back(index);
  }
  // With nothing to poll, sleeping out the timeout still returns true with nothing ready; a
  // negative timeout sleeps without end.
  if (polled.empty()) {
    ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return true;
  }
  if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs) == SOCKET_ERROR) {
    // An interrupted poll returns true with nothing ready, as on POSIX.
    return ::WSAGetLastError() == WSAEINTR;
  }
  for (std::size_t at = 0; at < polled.size(); ++at) {
    const short got = polled[at].revents;
    // Hang-up, error and invalid count as readable beside normal data, so the next receive tells
    // which.
    sockets[entryOf[at]].readable = (got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    sockets[entryOf[at]].writable = (got & POLLWRNORM) != 0;
  }
  return true;
}

TestSocket openSelfConnectedDatagramSocket() {
  const SOCKET socket = openSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    return kNoTestSocket;
  }
  sockaddr_in local;
  fillAddress("127.0.0.1", 0, local);
  // Binds to an ephemeral port, reads it back, connects the socket to itself and makes it
  // non-blocking so take never waits; a failure at any step closes the socket.
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      !boundAddress(socket, local) ||
      ::connect(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      !setNonBlocking(socket)) {
    ::closesocket(socket);
    return kNoTestSocket;
  }
  return socket;
}

int processNumber() {
  return static_cast<int>(::GetCurrentProcessId());
}

std::string lastSocketError() {
  return "socket error " + std::to_string(::WSAGetLastError());
}

}  // namespace dmtevbus::testing
