// Service locators that misbehave: each exchange ends in the documented
// result without waiting out the 60-second drain, with no block left and no
// block larger than the request the client builds itself.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "discovery/service_locator.h"
#include "discovery/winsock_users.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus {

// Results show as their numbers in test output.
void PrintTo(LocatorResult result, std::ostream* out) {
  *out << static_cast<int32_t>(result);
}

namespace testing {
namespace {

constexpr int kOctet = 6;
// Acts on one connection, numbered from 1 in the order they came.
using Behaviour = std::function<void(int peer, int connection)>;

void sendAllBytes(int peer, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t moved = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (moved <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(moved);
  }
}

// Ends the connection with a reset instead of an orderly close.
void reset(int peer) {
  const linger abortive = {1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// Serves every connection to 127.0.6.x:3580 with one behaviour, once the
// request's blank line has arrived, then closes it.
class MisbehavingLocator {
 public:
  explicit MisbehavingLocator(Behaviour behaviour)
      : claim_(kOctet), behaviour_(std::move(behaviour)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~MisbehavingLocator() {
    stop_ = true;
    thread_.join();
  }
  MisbehavingLocator(const MisbehavingLocator&) = delete;
  MisbehavingLocator& operator=(const MisbehavingLocator&) = delete;

  const char* host() const { return claim_.text().c_str(); }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd listening = {claim_.listener(), POLLIN, 0};
      if (::poll(&listening, 1, 20) != 1) {
        continue;
      }
      const int peer = ::accept(claim_.listener(), nullptr, nullptr);
      if (peer < 0) {
        continue;
      }
      const int connection = ++connections_;
      if (readRequest(peer)) {
        behaviour_(peer, connection);
      }
      ::close(peer);
    }
  }

  static bool readRequest(int peer) {
    std::string received;
    while (received.find("\r\n\r\n") == std::string::npos) {
      pollfd readable = {peer, POLLIN, 0};
      char chunk[256];
      if (::poll(&readable, 1, 5000) != 1) {
        return false;
      }
      const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
      if (got <= 0) {
        return false;
      }
      received.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  ClaimedAddress claim_;
  Behaviour behaviour_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

struct HostileCase {
  const char* name;
  Behaviour behaviour;
  LocatorResult result;
  uint16_t port;
  const char* scheme;
  int connections;  // http, and https after an http answer without a port
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

const HostileCase kCases[] = {
    {"TricklesAByteAtATime",
     [](int peer, int) {
       for (const char byte : std::string("HTTP/1.0 200 OK\r\nServer: x\r\n\r\nPort=8081\r\n")) {
         sendAllBytes(peer, std::string(1, byte));
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
       }
     },
     LocatorResult::kFound, 8081, "http", 1},
    // The line is given up at 1023 characters and the rest drained; the
    // https attempt that follows is answered properly.
    {"MegabyteWithoutALineFeed",
     [](int peer, int connection) {
       sendAllBytes(peer, connection == 1 ? "Port=81" + std::string(1u << 20, '1')
                                          : std::string("Mapping=8443\r\n"));
     },
     LocatorResult::kFound, 8443, "https", 2},
    {"CarriageReturnsDoNotFillTheLine",
     [](int peer, int) { sendAllBytes(peer, "Port=" + std::string(64u << 10, '\r') + "82\n"); },
     LocatorResult::kFound, 82, "http", 1},
    {"AnswersThenResets",
     [](int peer, int) {
       sendAllBytes(peer, "Port=8083\r\n");
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       reset(peer);
     },
     LocatorResult::kFound, 8083, "http", 1},
    {"ResetsWithoutAnswering", [](int peer, int) { reset(peer); }, LocatorResult::kNoWebServerPort,
     0, "", 2},
    {"ResetsMidLine",
     [](int peer, int) {
       sendAllBytes(peer, "Port=80");
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       reset(peer);
     },
     LocatorResult::kNoWebServerPort, 0, "", 2},
    {"ClosesWithoutAnswering", [](int, int) {}, LocatorResult::kNoWebServerPort, 0, "", 2},
};

class HostileLocator : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileLocator, EndsInTheDocumentedResult) {
  const HostileCase& c = GetParam();
  MisbehavingLocator locator(c.behaviour);
  ASSERT_TRUE(WinsockUsers::acquire());
  CountedMemory memory;
  uint16_t port = 1;
  char scheme[16] = "unchanged";
  const LocatorResult result = findWebServerPort(locator.host(), kHttpThenHttps, &port, scheme);
  EXPECT_TRUE(WinsockUsers::release());

  EXPECT_EQ(result, c.result);
  const bool found = result == LocatorResult::kFound;
  EXPECT_EQ(port, found ? c.port : 1);
  EXPECT_STREQ(scheme, found ? c.scheme : "unchanged");
  EXPECT_EQ(locator.connections(), c.connections);
  EXPECT_EQ(CountedMemory::live(), 0);
  // The escaped path and the request text; nothing sized by the reply.
  EXPECT_LT(CountedMemory::largest(), 128u);
}

INSTANTIATE_TEST_SUITE_P(Locators, HostileLocator, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing
}  // namespace dmtevbus
