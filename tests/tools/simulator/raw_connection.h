// A client connection to the simulator that sends and reads raw bytes, for
// the tests that play a client no HTTP library would be: one that sends a
// request slowly, never finishes it, or sends a body without end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/sockets/socket.h"

namespace dmtevbus::simulator::test {

class RawConnection {
 public:
  // From fromAddress when given: one test plays clients on other machines.
  RawConnection(const std::string& address, uint16_t port, const std::string& fromAddress = "");
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return socket_.valid(); }
  // Sends everything; false when the connection failed first.
  bool send(const std::string& bytes);
  // Tells the peer that nothing more comes.
  void finishSending();
  // Everything up to the peer's close; "<no close>" appended if it never
  // closes within a generous bound.
  std::string readToEnd();
  // Whether the peer has neither closed nor reset the connection yet.
  bool stillOpen();
  // Whether a reply (or the peer's close) arrives within timeoutMs; what
  // arrived stays for readToEnd.
  bool replyWithin(int timeoutMs);

 private:
  sockets::Socket socket_;
  std::string unread_;
};

// Sends one more byte on each connection every interval, as a client on a
// very slow link would (or one that means to hold the connection), until
// it ends.
class Trickle {
 public:
  Trickle(std::vector<std::unique_ptr<RawConnection>>& connections,
          std::chrono::milliseconds every);
  ~Trickle();
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dmtevbus::simulator::test
