/*
 * Wraps one client socket for byte-level tests: send and finishSending write, and readToEnd polls
 * and reads until the peer closes. stillOpen keeps any bytes it receives in unread_, which
 * readToEnd returns first. Trickle's thread sends one byte per connection each interval until its
 * destructor joins it.
 */
#include "tests/tools/simulator/raw_connection.h"

namespace dmtevbus::simulator::test {

namespace {

// Far beyond any of the simulator's own time limits.
constexpr int kReplyBoundMs = 30000;

}  // namespace

RawConnection::RawConnection(const std::string& address, uint16_t port,
                             const std::string& fromAddress)
    : socket_(sockets::Socket::connectTo(address, port, fromAddress)) {}

bool RawConnection::send(const std::string& bytes) {
  return socket_.sendAll(bytes);
}

void RawConnection::finishSending() {
  socket_.shutdownSending();
}

std::string RawConnection::readToEnd() {
  // Starts with what stillOpen buffered, so those bytes still reach the caller.
  std::string bytes = std::move(unread_);
  for (;;) {
    sockets::Polled watched{socket_.native(), true, false};
    if (!sockets::poll(&watched, 1, kReplyBoundMs) || !watched.readable) {
      return bytes + "<no close>";
    }
    char buffer[4096];
    const long got = socket_.receive(buffer, sizeof buffer);
    // Zero (peer closed) or an error ends the read with what arrived so far.
    if (got <= 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// What arrives meanwhile is kept for readToEnd.
bool RawConnection::stillOpen() {
  char buffer[4096];
  const long got = socket_.receive(buffer, sizeof buffer, true);
  if (got > 0) {
    unread_.append(buffer, static_cast<size_t>(got));
  }
  // kWouldBlock means neither data nor close yet, so the connection counts as open.
  return got > 0 || got == sockets::kWouldBlock;
}

bool RawConnection::replyWithin(int timeoutMs) {
  // Buffered bytes are invisible to the poll below, so they count as a reply here.
  if (!unread_.empty()) {
    return true;
  }
  sockets::Polled watched{socket_.native(), true, false};
  return sockets::poll(&watched, 1, timeoutMs) && watched.readable;
}

Trickle::Trickle(std::vector<std::unique_ptr<RawConnection>>& connections,
                 std::chrono::milliseconds every)
    : thread_([this, &connections, every] {
        while (!stop_) {
          for (auto& connection : connections) {
            connection->send("x");
          }
          std::this_thread::sleep_for(every);
        }
      }) {}

Trickle::~Trickle() {
  // The thread checks stop_ once per round, so the join may wait up to one interval.
  stop_ = true;
  thread_.join();
}

}  // namespace dmtevbus::simulator::test
