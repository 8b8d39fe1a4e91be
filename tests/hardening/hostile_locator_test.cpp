// Service locators that misbehave: each exchange ends in the documented
// result without waiting out the 60-second drain, with no block left and no
// block larger than the request the client builds itself. A locator that
// never stops sending ends at the exchange's byte limit, one that trickles
// at its time limit (shortened here).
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
#include "tools/sockets/socket.h"

namespace dmtevbus {

// Results show as their numbers in test output.
void PrintTo(LocatorResult result, std::ostream* out) {
  *out << static_cast<int32_t>(result);
}

namespace testing {
namespace {

constexpr int kOctet = 6;
// Acts on one connection, numbered from 1 in the order they came.
using Peer = const sockets::Socket&;
using Behaviour = std::function<void(Peer peer, int connection)>;

// False once the client has gone.
bool sendAllBytes(const sockets::Socket& peer, const std::string& bytes) {
  return peer.sendAll(bytes);
}

// Sends the answer, then lines without a port for as long as the client
// reads them: at once, or one byte every 20 ms.
void sendWithoutEnd(const sockets::Socket& peer, const std::string& answer, bool trickle) {
  if (!sendAllBytes(peer, answer)) {
    return;
  }
  std::string lines;
  while (lines.size() < (64u << 10)) {
    lines += "Server: x\r\n";
  }
  for (std::size_t at = 0;; at = (at + 1) % lines.size()) {
    if (!trickle) {
      if (!sendAllBytes(peer, lines)) {
        return;
      }
      continue;
    }
    if (!sendAllBytes(peer, lines.substr(at, 1))) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends the answer and keeps the connection open, silent, until the client
// closes it.
void answerAndHold(const sockets::Socket& peer, const std::string& answer) {
  sendAllBytes(peer, answer);
  char byte = 0;
  sockets::Polled readable{peer.native(), true, false};
  while (sockets::poll(&readable, 1, 30000) && readable.readable && peer.receive(&byte, 1) > 0) {
  }
}

// Ends the connection with a reset instead of an orderly close.
void reset(const sockets::Socket& peer) {
  peer.resetOnClose();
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
      sockets::Polled listening{claim_.listener().native(), true, false};
      if (!sockets::poll(&listening, 1, 20) || !listening.readable) {
        continue;
      }
      const sockets::Socket peer = claim_.listener().accept(sockets::Mode::kBlocking);
      if (!peer.valid()) {
        continue;
      }
      const int connection = ++connections_;
      if (readRequest(peer)) {
        behaviour_(peer, connection);
      }
    }
  }

  static bool readRequest(const sockets::Socket& peer) {
    std::string received;
    while (received.find("\r\n\r\n") == std::string::npos) {
      sockets::Polled readable{peer.native(), true, false};
      char chunk[256];
      if (!sockets::poll(&readable, 1, 5000) || !readable.readable) {
        return false;
      }
      const long got = peer.receive(chunk, sizeof chunk);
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
  int32_t exchangeTimeoutMs = kLocatorExchangeTimeoutMs;
};

constexpr int32_t kShortExchangeMs = 1000;

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

const HostileCase kCases[] = {
    {"TricklesAByteAtATime",
     [](Peer peer, int) {
       for (const char byte : std::string("HTTP/1.0 200 OK\r\nServer: x\r\n\r\nPort=8081\r\n")) {
         sendAllBytes(peer, std::string(1, byte));
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
       }
     },
     LocatorResult::kFound, 8081, "http", 1},
    // The line is given up at 1023 characters and the rest drained; the
    // https attempt that follows is answered properly.
    {"MegabyteWithoutALineFeed",
     [](Peer peer, int connection) {
       sendAllBytes(peer, connection == 1 ? "Port=81" + std::string(1u << 20, '1')
                                          : std::string("Mapping=8443\r\n"));
     },
     LocatorResult::kFound, 8443, "https", 2},
    {"CarriageReturnsDoNotFillTheLine",
     [](Peer peer, int) { sendAllBytes(peer, "Port=" + std::string(64u << 10, '\r') + "82\n"); },
     LocatorResult::kFound, 82, "http", 1},
    {"AnswersThenResets",
     [](Peer peer, int) {
       sendAllBytes(peer, "Port=8083\r\n");
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       reset(peer);
     },
     LocatorResult::kFound, 8083, "http", 1},
    {"ResetsWithoutAnswering", [](Peer peer, int) { reset(peer); }, LocatorResult::kNoWebServerPort,
     0, "", 2},
    {"ResetsMidLine",
     [](Peer peer, int) {
       sendAllBytes(peer, "Port=80");
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       reset(peer);
     },
     LocatorResult::kNoWebServerPort, 0, "", 2},
    {"ClosesWithoutAnswering", [](Peer, int) {}, LocatorResult::kNoWebServerPort, 0, "", 2},
    {"FloodsLinesWithoutAPort", [](Peer peer, int) { sendWithoutEnd(peer, "", false); },
     LocatorResult::kNoWebServerPort, 0, "", 2},
    {"AnswersThenFloods", [](Peer peer, int) { sendWithoutEnd(peer, "Port=8084\r\n", false); },
     LocatorResult::kFound, 8084, "http", 1},
    {"TricklesLinesWithoutAPort", [](Peer peer, int) { sendWithoutEnd(peer, "", true); },
     LocatorResult::kNoWebServerPort, 0, "", 2, kShortExchangeMs},
    {"AnswersThenTrickles", [](Peer peer, int) { sendWithoutEnd(peer, "Port=8085\r\n", true); },
     LocatorResult::kFound, 8085, "http", 1, kShortExchangeMs},
    {"AnswersThenHoldsTheConnection",
     [](Peer peer, int) { answerAndHold(peer, "Mapping=8086\r\n"); }, LocatorResult::kFound, 8086,
     "http", 1, kShortExchangeMs},
};

class HostileLocator : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileLocator, EndsInTheDocumentedResult) {
  const HostileCase& c = GetParam();
  MisbehavingLocator locator(c.behaviour);
  ASSERT_TRUE(WinsockUsers::acquire());
  const LocatorExchangeLimits limits = {c.exchangeTimeoutMs, kLocatorExchangeByteLimit};
  setLocatorExchangeLimits(&limits);
  CountedMemory memory;
  uint16_t port = 1;
  char scheme[16] = "unchanged";
  const LocatorResult result = findWebServerPort(locator.host(), kHttpThenHttps, &port, scheme);
  setLocatorExchangeLimits(nullptr);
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
