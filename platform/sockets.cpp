// What the POSIX and the Winsock sockets share: the connect call, with the
// same names and meaning on both. Each system's socket_headers.h (posix/ or
// win32/, found by its plain name) brings the declarations.
#include "platform/sockets.h"

#include "platform/socket_gate.h"
#include "socket_headers.h"

namespace dmtevbus::platform {

ConnectOutcome connectSocket(SocketHandle socket, uint32_t networkAddress, uint16_t networkPort) {
  if (!socketCallAllowed(SocketCall::kConnect)) {
    return ConnectOutcome::kFailed;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = networkPort;
  peer.sin_addr.s_addr = networkAddress;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    return ConnectOutcome::kConnected;
  }
  return connectGoesOn() ? ConnectOutcome::kInProgress : ConnectOutcome::kFailed;
}

}  // namespace dmtevbus::platform
