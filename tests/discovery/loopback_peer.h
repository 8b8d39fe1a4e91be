// The far end of a TimedSocket in tests: a listener on 127.0.0.1 at an
// ephemeral port and the one connection accepted from it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/sockets/socket.h"

namespace dmtevbus::testing {

class LoopbackPeer {
 public:
  // listen false: bound only, so connecting is refused.
  explicit LoopbackPeer(bool listen = true)
      : listener_(
            sockets::Socket::bindStream("127.0.0.1", 0, listen, sockets::Mode::kBlocking, false)),
        port_(listener_.localPort()) {
    if (!listener_.valid() || port_ == 0) {
      throw sockets::lastErrorAs("loopback peer: cannot listen");
    }
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  static constexpr uint32_t kAddress = 0x7F000001u;
  uint16_t port() const { return port_; }

  // Takes the connection a client has made (it waits in the backlog).
  void accept() {
    connection_ = listener_.accept(sockets::Mode::kBlocking);
    if (!connection_.valid()) {
      throw std::runtime_error("loopback peer: accept failed");
    }
  }
  void send(const std::string& bytes) {
    if (!connection_.sendAll(bytes)) {
      throw std::runtime_error("loopback peer: send failed");
    }
  }
  // Everything received until the client closes.
  std::string receiveToEnd() {
    std::string bytes;
    char chunk[4096];
    long got = 0;
    while ((got = connection_.receive(chunk, sizeof chunk)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  void closeConnection() { connection_.close(); }

 private:
  sockets::Socket listener_;
  sockets::Socket connection_;
  uint16_t port_ = 0;
};

}  // namespace dmtevbus::testing
