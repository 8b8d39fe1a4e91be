// IPv4 stream sockets, in the role the Winsock socket calls play on Windows.
// Addresses and ports are passed in network byte order (see byte_order.h).
#pragma once

#include <cstdint>

namespace dmtevbus::platform {

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif
constexpr SocketHandle kInvalidSocket = static_cast<SocketHandle>(-1);

// An IPv4 TCP socket that is not inherited by child processes; kInvalidSocket
// on failure.
SocketHandle openStreamSocket();

bool setNonBlocking(SocketHandle socket);

enum class ConnectOutcome {
  kConnected,   // the connection is made
  kInProgress,  // a non-blocking attempt is under way (would block)
  kFailed,      // any other failure
};

ConnectOutcome connectSocket(SocketHandle socket, uint32_t networkAddress, uint16_t networkPort);

// The error a non-blocking connection attempt ended with; 0 when none is
// pending. A failure to ask counts as an error.
int pendingSocketError(SocketHandle socket);

// The byte count moved, 0 when the peer closed (receive), negative on error.
// Sending never raises a signal for a connection the peer has closed.
int32_t sendBytes(SocketHandle socket, const void* bytes, int32_t length);
int32_t receiveBytes(SocketHandle socket, void* buffer, int32_t length);

void closeSocket(SocketHandle socket);

}  // namespace dmtevbus::platform
