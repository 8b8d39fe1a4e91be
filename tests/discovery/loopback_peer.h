// The far end of a TimedSocket in tests: a listener on 127.0.0.1 at an
// ephemeral port and the one connection accepted from it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/net/loopback_socket.h"

namespace dmtevbus::testing {

class LoopbackPeer {
 public:
  // listen false: bound only, so connecting is refused.
  explicit LoopbackPeer(bool listen = true)
      : listener_(bindStreamSocket("127.0.0.1", 0, listen, false)), port_(boundPort(listener_)) {
    if (listener_ == kNoTestSocket || port_ == 0) {
      const std::string error = lastSocketError();
      closeTestSocket(listener_);
      throw std::runtime_error("loopback peer: cannot listen: " + error);
    }
  }
  ~LoopbackPeer() {
    closeConnection();
    closeTestSocket(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  static constexpr uint32_t kAddress = 0x7F000001u;
  uint16_t port() const { return port_; }

  // Takes the connection a client has made (it waits in the backlog).
  void accept() {
    connection_ = acceptConnection(listener_, false);
    if (connection_ == kNoTestSocket) {
      throw std::runtime_error("loopback peer: accept failed");
    }
  }
  void send(const std::string& bytes) {
    if (!sendEverything(connection_, bytes)) {
      throw std::runtime_error("loopback peer: send failed");
    }
  }
  // Everything received until the client closes.
  std::string receiveToEnd() {
    std::string bytes;
    char chunk[4096];
    long got = 0;
    while ((got = receiveSome(connection_, chunk, sizeof chunk)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  void closeConnection() {
    closeTestSocket(connection_);
    connection_ = kNoTestSocket;
  }

 private:
  SocketLibraryUse library_;
  TestSocket listener_ = kNoTestSocket;
  TestSocket connection_ = kNoTestSocket;
  uint16_t port_ = 0;
};

}  // namespace dmtevbus::testing
