// What the POSIX and the Winsock sockets share: ownership of the one
// native socket, given back on close.
#include "tools/simulator/net/tcp_socket.h"

namespace dmtevbus::simulator {

TcpSocket::~TcpSocket() {
  close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : native_(other.native_) {
  other.native_ = kNoSocket;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.native_;
    other.native_ = kNoSocket;
  }
  return *this;
}

uint16_t TcpSocket::localPort() const {
  std::string address;
  uint16_t port = 0;
  localAddress(address, port);
  return port;
}

}  // namespace dmtevbus::simulator
