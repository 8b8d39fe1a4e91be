// The far end of a TimedSocket in tests: a listener on 127.0.0.1 at an
// ephemeral port and the one connection accepted from it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace dmtevbus::testing {

class LoopbackPeer {
 public:
  // listen false: bound only, so connecting is refused.
  explicit LoopbackPeer(bool listen = true) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (listen && ::listen(listener_, 4) != 0) ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      throw std::runtime_error("loopback peer: cannot listen");
    }
    port_ = ntohs(local.sin_port);
  }
  ~LoopbackPeer() {
    closeConnection();
    ::close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  static constexpr uint32_t kAddress = 0x7F000001u;
  uint16_t port() const { return port_; }

  // Takes the connection a client has made (it waits in the backlog).
  void accept() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) {
      throw std::runtime_error("loopback peer: accept failed");
    }
  }
  void send(const std::string& bytes) {
    if (::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("loopback peer: send failed");
    }
  }
  // Everything received until the client closes.
  std::string receiveToEnd() {
    std::string bytes;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::recv(connection_, chunk, sizeof chunk, 0)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  void closeConnection() {
    if (connection_ >= 0) {
      ::close(connection_);
      connection_ = -1;
    }
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
};

}  // namespace dmtevbus::testing
