/*
 * Implements the helpers both platforms share: a send loop that waits on poll while the peer's
 * window is full, and the wake socket that posts and takes one-byte commands on a self-connected
 * datagram socket.
 */
#include "tests/support/net/loopback_socket.h"

#include <stdexcept>

namespace dmtevbus::testing {

bool sendEverything(TestSocket socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const long moved = sendSome(socket, bytes.data() + sent, bytes.size() - sent);
    if (moved > 0) {
      sent += static_cast<std::size_t>(moved);
    } else if (moved == kWouldBlock) {
      std::vector<PolledSocket> writable{{socket, false, true}};
      // A one-second wait; the send is retried whether or not the poll saw the socket writable, so
      // a timeout only delays the next try.
      pollSockets(writable, 1000);
    } else {
      return false;
    }
  }
  return true;
}

WakeSocket::WakeSocket() : socket_(openSelfConnectedDatagramSocket()) {
  if (socket_ == kNoTestSocket) {
    throw std::runtime_error("wake socket: " + lastSocketError());
  }
}

WakeSocket::~WakeSocket() {
  closeTestSocket(socket_);
}

void WakeSocket::post(char command) {
  sendSome(socket_, &command, 1);
}

bool WakeSocket::take(char& command) {
  // dontWait makes an empty socket give kWouldBlock, hence false, instead of blocking.
  return receiveSome(socket_, &command, 1, true) == 1;
}

}  // namespace dmtevbus::testing
