#include "tests/tools/simulator/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dmtevbus::simulator::test {

namespace {

// Far beyond any of the simulator's own time limits.
constexpr int kReplyBoundMs = 30000;

}  // namespace

RawConnection::RawConnection(const std::string& address, uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
}

RawConnection::~RawConnection() {
  close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      return false;
    }
    sent += static_cast<size_t>(count);
  }
  return true;
}

void RawConnection::finishSending() {
  shutdown(fd_, SHUT_WR);
}

std::string RawConnection::readToEnd() {
  std::string bytes;
  for (;;) {
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, kReplyBoundMs) != 1) {
      return bytes + "<no close>";
    }
    char buffer[4096];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool RawConnection::stillOpen() {
  pollfd watched{fd_, POLLIN, 0};
  if (poll(&watched, 1, 0) != 1) {
    return true;
  }
  char byte = 0;
  return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace dmtevbus::simulator::test
