// The locator query against the fake locator on a loopback address of its
// own (127.0.1.x).
#include "discovery/service_locator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "discovery/winsock_users.h"
#include "platform/host_lookup.h"
#include "platform/memory.h"
#include "platform/socket_gate.h"
#include "platform/tick.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus {

// Results show as their numbers in test output.
void PrintTo(LocatorResult result, std::ostream* out) {
  *out << static_cast<int32_t>(result);
}

namespace {

using testing::CountedMemory;
using testing::FakeLocator;
using testing::LocatorAnswer;
using testing::Seams;

// Passed to every FakeLocator built in this file, both the fixture's and the per-iteration ones,
// so all of them are built with the same value.
constexpr int kDiscoveryOctet = 1;
// The request expected for kHttpPath: the leading slash is dropped, every byte that is not a
// letter or digit becomes %XX in upper-case hex, and "HTTP/1.0" is followed by an empty line.
const std::string kHttpRequest =
    "GET Qovant%2FWeb%20Servers%2FQV%20System%20Web%20Server%2Fhttp HTTP/1.0\r\n\r\n";
// Differs from kHttpRequest only in its last path segment.
const std::string kHttpsRequest =
    "GET Qovant%2FWeb%20Servers%2FQV%20System%20Web%20Server%2Fhttps HTTP/1.0\r\n\r\n";
// The unescaped path as callers pass it, with its leading slash.
constexpr char kHttpPath[] = "/Qovant/Web Servers/QV System Web Server/http";

// Winsock is acquired before each test and released after it. TearDown first checks that no
// library block is still held, then clears every seam a test may have set.
class LocatorQuery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WinsockUsers::acquire()); }
  void TearDown() override {
    // Counts library blocks still allocated through memory_; any nonzero value means a query path
    // kept memory.
    EXPECT_EQ(CountedMemory::live(), 0) << "blocks not given back";
    platform::setSocketCallGate(nullptr);
    platform::setHostLookup(nullptr);
    platform::setTickSource(nullptr);
    EXPECT_TRUE(WinsockUsers::release());
  }

  // Built anew for each test; its address() text is the host every query in the test uses.
  FakeLocator locator_{kDiscoveryOctet};
  // Routes library allocations through a counter for the test's lifetime, so TearDown and the
  // tests can check made() and live().
  CountedMemory memory_{Seams::kLibrary};
};

struct EscapeCase {
  const char* text;
  const char* escaped;
};

// Only ASCII letters and digits pass unchanged. Every other byte, including "-._~", "%" and bytes
// of 0x80 or more, becomes "%" and two upper-case hex digits. An empty text gives an empty result.
TEST(EscapeServicePath, KeepsLettersAndDigitsAndEscapesEveryOtherByte) {
  const EscapeCase cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"a b/c", "a%20b%2Fc"},
      {"-._~%", "%2D%2E%5F%7E%25"},
      {"\x7F\x80\xFF", "%7F%80%FF"},
  };
  for (const EscapeCase& c : cases) {
    char* escaped = escapeServicePath(c.text);
    ASSERT_NE(escaped, nullptr) << c.text;
    EXPECT_STREQ(escaped, c.escaped);
    // Released with platform::freeMemory, matching the allocator escapeServicePath uses.
    platform::freeMemory(escaped);
  }
  // A null text gives null, not an empty string.
  EXPECT_EQ(escapeServicePath(nullptr), nullptr);
}

// failOnly(1) fails only the first allocation, the result itself; escaping gives null and leaves
// no block behind.
TEST(EscapeServicePath, GivesNullWhenMemoryRunsOut) {
  CountedMemory memory(Seams::kLibrary, testing::failOnly(1));
  EXPECT_EQ(escapeServicePath("a b"), nullptr);
  EXPECT_EQ(CountedMemory::live(), 0);
}

// Four queries go to one locator, which records each connection's bytes in order; all four are
// answered with port 80.
TEST_F(LocatorQuery, SendsExactlyTheRequestLineAndABlankLine) {
  locator_.setDefaultAnswer({FakeLocator::portReply(80)});
  bool sent = false;
  // sent is set true once the request has gone out in full.
  EXPECT_EQ(queryServicePort(locator_.address().c_str(), kHttpPath, &sent), 80);
  EXPECT_TRUE(sent);
  EXPECT_EQ(queryServicePort(locator_.address().c_str(),
                             "/Qovant/Web Servers/QV System Web Server/https", &sent),
            80);
  // Only one leading slash is skipped; a path without one is taken whole.
  EXPECT_EQ(queryServicePort(locator_.address().c_str(), "//x", nullptr), 80);
  // No leading slash here, so the whole text is escaped; passing null for sent is accepted.
  EXPECT_EQ(queryServicePort(locator_.address().c_str(), "x y", nullptr), 80);

  const auto connections = locator_.connections();
  ASSERT_EQ(connections.size(), 4u);
  EXPECT_EQ(connections[0].bytes, kHttpRequest);
  EXPECT_EQ(connections[1].bytes, kHttpsRequest);
  // From "//x" only the first slash is dropped; the second is escaped as %2F.
  EXPECT_EQ(connections[2].bytes, "GET %2Fx HTTP/1.0\r\n\r\n");
  EXPECT_EQ(connections[3].bytes, "GET x%20y HTTP/1.0\r\n\r\n");
}

struct ReplyCase {
  const char* name;
  std::string reply;  // then the locator closes
  uint16_t port;
};
void PrintTo(const ReplyCase& c, std::ostream* out) {
  *out << c.name;
}

class ReplyReading : public LocatorQuery, public ::testing::WithParamInterface<ReplyCase> {};

// sent must be true even for rows that give port 0, so a zero there means the reply was read and
// held no usable port, not that the request failed.
TEST_P(ReplyReading, TakesThePortFromTheFirstMatchingLine) {
  locator_.setDefaultAnswer({GetParam().reply});
  bool sent = false;
  EXPECT_EQ(queryServicePort(locator_.address().c_str(), kHttpPath, &sent), GetParam().port);
  EXPECT_TRUE(sent);
}

// The first line that begins exactly with "Port=" or "Mapping=" (case and position matter)
// decides. Its number may have leading blanks and a sign, and trailing text is ignored. It is cut
// to 16 bits: 65616 - 65536 = 80, and -1 gives 65535. A zero result, from letters, 0 or 65536,
// ends the reading without a later line being tried. A line needs its line feed, and one of 1023
// characters or more ends the reading, even a matching one.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReading,
    ::testing::Values(
        ReplyCase{
            "AfterStatusAndHeaders",
            "HTTP/1.0 200 OK\r\nServer: locator\r\nContent-Type: text/plain\r\n\r\nPort=81\r\n",
            81},
        ReplyCase{"MappingFirst", "Mapping=8080\r\nPort=81\r\n", 8080},
        ReplyCase{"PortFirst", "Port=81\r\nMapping=8080\r\n", 81},
        ReplyCase{"LeadingBlank", " Port=81\r\n Mapping=82\r\n", 0},
        ReplyCase{"OtherCase", "port=81\r\nPORT=82\r\nmapping=83\r\n", 0},
        ReplyCase{"BlankBeforeNumber", "Port= 443\r\n", 443},
        ReplyCase{"SignAndTrailingText", "Port=+82abc\r\n", 82},
        ReplyCase{"CutTo16Bits", "Port=65616\r\n", 80}, ReplyCase{"MinusOne", "Port=-1\r\n", 65535},
        ReplyCase{"LettersEndTheReading", "Port=abc\r\nPort=81\r\n", 0},
        ReplyCase{"ZeroEndsTheReading", "Port=0\r\nPort=81\r\n", 0},
        ReplyCase{"LowBitsZeroEndTheReading", "Port=65536\r\nMapping=81\r\n", 0},
        ReplyCase{"EmptyLinesAreRead", "\r\n\nMapping=84\n", 84},
        ReplyCase{"NoLineFeedBeforeClose", "Port=81", 0}, ReplyCase{"NoReply", "", 0},
        ReplyCase{"LineOf1022", std::string(1022, 'x') + "\r\nPort=81\r\n", 81},
        ReplyCase{"LineOf1023", std::string(1023, 'x') + "\r\nPort=81\r\n", 0},
        ReplyCase{"LongMatchingLine", "Port=81" + std::string(1016, ' ') + "\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Which services the locator names a port for.
enum class Locator { kHttp, kHttps, kBoth, kNeither, kAbsent };

// One row: the mode number, which services the locator answers, the expected result, port and
// scheme, and the services asked for, in order.
struct ModeCase {
  const char* name;
  int32_t mode;
  Locator locator;
  LocatorResult result;
  uint16_t port;
  const char* scheme;
  std::vector<std::string> asked;
};
void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class Modes : public LocatorQuery, public ::testing::WithParamInterface<ModeCase> {};

// The port and scheme start as markers so the test can show they are written only on kFound.
TEST_P(Modes, AskInOrderAndWriteOutputsOnlyOnSuccess) {
  const ModeCase& c = GetParam();
  // A reply with no Port= or Mapping= line: the locator is reachable but names no port.
  const LocatorAnswer noPort{"HTTP/1.0 404 Not Found\r\n\r\n"};
  const bool http = c.locator == Locator::kHttp || c.locator == Locator::kBoth;
  const bool https = c.locator == Locator::kHttps || c.locator == Locator::kBoth;
  locator_.answerService("http", http ? LocatorAnswer{"Port=8081\r\n"} : noPort);
  locator_.answerService("https", https ? LocatorAnswer{"Mapping=8443\r\n"} : noPort);
  // When absent, no connection is accepted, so the very first attempt is unreachable.
  if (c.locator == Locator::kAbsent) {
    locator_.refuseConnections();
  }

  uint16_t port = 0xBEEF;
  char scheme[8] = "zzzzzzz";
  EXPECT_EQ(findWebServerPort(locator_.address().c_str(), c.mode, &port, scheme), c.result);
  EXPECT_EQ(locator_.servicesAsked(), c.asked);
  if (c.result == LocatorResult::kFound) {
    EXPECT_EQ(port, c.port);
    // The name and its NUL, nothing beyond.
    const std::size_t written = std::strlen(c.scheme) + 1;
    EXPECT_EQ(std::memcmp(scheme, c.scheme, written), 0);
    EXPECT_EQ(scheme[written], 'z');
  } else {
    EXPECT_EQ(port, 0xBEEF);
    EXPECT_STREQ(scheme, "zzzzzzz");
  }
}

// Results, named for brevity.
constexpr LocatorResult kFound = LocatorResult::kFound;
constexpr LocatorResult kAway = LocatorResult::kLocatorUnreachable;
constexpr LocatorResult kNone = LocatorResult::kNoWebServerPort;

// Mode 0 asks https, then http; mode 1 asks http, then https; mode 2 asks only https; mode 3 asks
// only http. Asking stops at the first port found, so "M0Both" never asks for http. An absent
// locator gives kAway with nothing recorded as asked.
INSTANTIATE_TEST_SUITE_P(
    Table, Modes,
    ::testing::Values(
        ModeCase{"M0Http", 0, Locator::kHttp, kFound, 8081, "http", {"https", "http"}},
        ModeCase{"M0Https", 0, Locator::kHttps, kFound, 8443, "https", {"https"}},
        ModeCase{"M0Both", 0, Locator::kBoth, kFound, 8443, "https", {"https"}},
        ModeCase{"M0Neither", 0, Locator::kNeither, kNone, 0, "", {"https", "http"}},
        ModeCase{"M0Absent", 0, Locator::kAbsent, kAway, 0, "", {}},
        ModeCase{"M1Http", 1, Locator::kHttp, kFound, 8081, "http", {"http"}},
        ModeCase{"M1Https", 1, Locator::kHttps, kFound, 8443, "https", {"http", "https"}},
        ModeCase{"M1Both", 1, Locator::kBoth, kFound, 8081, "http", {"http"}},
        ModeCase{"M1Neither", 1, Locator::kNeither, kNone, 0, "", {"http", "https"}},
        ModeCase{"M1Absent", 1, Locator::kAbsent, kAway, 0, "", {}},
        ModeCase{"M2Http", 2, Locator::kHttp, kNone, 0, "", {"https"}},
        ModeCase{"M2Https", 2, Locator::kHttps, kFound, 8443, "https", {"https"}},
        ModeCase{"M2Both", 2, Locator::kBoth, kFound, 8443, "https", {"https"}},
        ModeCase{"M2Neither", 2, Locator::kNeither, kNone, 0, "", {"https"}},
        ModeCase{"M2Absent", 2, Locator::kAbsent, kAway, 0, "", {}},
        ModeCase{"M3Http", 3, Locator::kHttp, kFound, 8081, "http", {"http"}},
        ModeCase{"M3Https", 3, Locator::kHttps, kNone, 0, "", {"http"}},
        ModeCase{"M3Both", 3, Locator::kBoth, kFound, 8081, "http", {"http"}},
        ModeCase{"M3Neither", 3, Locator::kNeither, kNone, 0, "", {"http"}},
        ModeCase{"M3Absent", 3, Locator::kAbsent, kAway, 0, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// When the second attempt cannot connect, the result is unreachable, although the first attempt
// reached the locator and found no port.
TEST_F(LocatorQuery, UnreachableSecondAttemptWinsOverNoPort) {
  for (const int32_t mode : {kHttpsThenHttp, kHttpThenHttps}) {
    // A fresh locator for each mode, so its queued answer and its connection record start empty.
    FakeLocator locator(kDiscoveryOctet);
    // The first service is answered without a port; then nothing listens.
    locator.queueAnswer({"Server: locator\r\n", true, false, true});
    uint16_t port = 0xBEEF;
    char scheme[8] = "zzzzzzz";
    EXPECT_EQ(findWebServerPort(locator.address().c_str(), mode, &port, scheme),
              LocatorResult::kLocatorUnreachable)
        << mode;
    // Only the first attempt made a connection.
    EXPECT_EQ(locator.connections().size(), 1u);
    EXPECT_EQ(port, 0xBEEF);
  }
}

// Modes that ask for only one service may pass a null scheme, since there is no choice to report.
TEST_F(LocatorQuery, SingleServiceModesTakeANullScheme) {
  locator_.setDefaultAnswer({"Port=8088\r\n"});
  for (const int32_t mode : {kHttpsOnly, kHttpOnly}) {
    uint16_t port = 0;
    EXPECT_EQ(findWebServerPort(locator_.address().c_str(), mode, &port, nullptr),
              LocatorResult::kFound);
    EXPECT_EQ(port, 8088);
  }
}

// A null host, a null port, a null scheme with either two-service mode, or a mode outside 0 to 3
// gives kBadQueryArgument. This happens before any connection or allocation, and the outputs are
// left as they were.
TEST_F(LocatorQuery, BadArgumentsGiveMinusThreeWithoutTraffic) {
  uint16_t port = 0xBEEF;
  char scheme[8] = "zzzzzzz";
  // Stays valid for the whole test because locator_ outlives every query here.
  const char* host = locator_.address().c_str();
  struct Case {
    const char* host;
    int32_t mode;
    uint16_t* port;
    char* scheme;
  };
  const Case cases[] = {
      {nullptr, kHttpThenHttps, &port, scheme},
      {nullptr, kHttpOnly, &port, nullptr},
      {host, kHttpThenHttps, nullptr, scheme},
      {host, kHttpOnly, nullptr, nullptr},
      {host, kHttpsThenHttp, &port, nullptr},
      {host, kHttpThenHttps, &port, nullptr},
      {host, 4, &port, scheme},
      {host, -1, &port, scheme},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findWebServerPort(c.host, c.mode, c.port, c.scheme), LocatorResult::kBadQueryArgument)
        << c.mode;
  }
  EXPECT_TRUE(locator_.connections().empty());
  EXPECT_EQ(port, 0xBEEF);
  EXPECT_STREQ(scheme, "zzzzzzz");
  // made() counts every allocation ever made, so zero shows the arguments were checked before any
  // memory was taken.
  EXPECT_EQ(CountedMemory::made(), 0);
}

// Attempts that never reach the locator: each gives -1 and leaves nothing
// allocated.
TEST_F(LocatorQuery, AttemptsThatSendNoRequestAreUnreachable) {
  locator_.setDefaultAnswer({"Port=81\r\n"});
  const char* host = locator_.address().c_str();
  bool sent = true;

  // A null path fails before any connection is made.
  EXPECT_EQ(queryServicePort(host, nullptr, &sent), 0);
  EXPECT_FALSE(sent);

  for (const int failAt : {1, 2}) {  // the escaped path, then the request
    // restart resets the counts and fails only the failAt-th allocation from here on.
    CountedMemory::restart(testing::failOnly(failAt));
    sent = true;
    EXPECT_EQ(queryServicePort(host, kHttpPath, &sent), 0) << failAt;
    EXPECT_FALSE(sent);
    EXPECT_EQ(CountedMemory::live(), 0);
  }
  // Later allocations succeed again.
  CountedMemory::restart(testing::kFailNone);

  // The gate refuses only the opening of a socket, so the query fails before connecting.
  platform::setSocketCallGate(
      [](platform::SocketCall call) { return call != platform::SocketCall::kOpenSocket; });
  uint16_t port = 0;
  EXPECT_EQ(findWebServerPort(host, kHttpOnly, &port, nullptr), LocatorResult::kLocatorUnreachable);
  platform::setSocketCallGate(nullptr);

  // A name that no look-up resolves counts as an unreachable locator, not as a bad argument.
  platform::setHostLookup([](const char*, uint32_t*) { return false; });
  EXPECT_EQ(findWebServerPort("no-such-target", kHttpOnly, &port, nullptr),
            LocatorResult::kLocatorUnreachable);
  platform::setHostLookup(nullptr);

  // None of these attempts reached the locator.
  EXPECT_TRUE(locator_.connections().empty());
}

// The request is cut off by its deadline: the tick jumps past 5000 ms once
// sending starts. The locator closes at once, which ends the drain.
TEST_F(LocatorQuery, RequestNotSentInFullIsUnreachableAfterTheDrain) {
  locator_.queueAnswer({"", false});
  // Static so that the captureless lambda below can use it and still convert to the function
  // pointer the seam takes.
  static int reads = 0;
  reads = 0;
  // The first tick read gives 0 as the start; every later read gives 6000, past the 5000 ms
  // deadline.
  platform::setTickSource([]() -> uint32_t { return reads++ == 0 ? 0u : 6000u; });
  bool sent = true;
  EXPECT_EQ(queryServicePort(locator_.address().c_str(), kHttpPath, &sent), 0);
  platform::setTickSource(nullptr);
  EXPECT_FALSE(sent);
  const auto connections = locator_.connections();
  ASSERT_EQ(connections.size(), 1u);
  // The locator received no bytes at all, so not even part of the request reached it.
  EXPECT_EQ(connections[0].bytes, "");
}

TEST_F(LocatorQuery, EveryAttemptGivesItsMemoryBack) {
  locator_.answerService("http", {"Port=81\r\n"});
  uint16_t port = 0;
  char scheme[8] = {};
  EXPECT_EQ(findWebServerPort(locator_.address().c_str(), kHttpsThenHttp, &port, scheme),
            LocatorResult::kFound);
  // Four blocks fit two per attempt, the escaped path and the request, for the https and http
  // attempts; live() being zero shows all were released.
  EXPECT_EQ(CountedMemory::made(), 4);
  EXPECT_EQ(CountedMemory::live(), 0);
}

// An empty host asks the local machine: the locator must sit on 127.0.0.1
// itself, which other test processes may hold for a moment.
TEST_F(LocatorQuery, EmptyHostAsksTheLocalMachine) {
  std::unique_ptr<FakeLocator> local = testing::claimLocalMachineLocator();
  if (!local) {
    GTEST_SKIP() << "127.0.0.1:3580 stays taken";
  }
  local->setDefaultAnswer({"Port=8181\r\n"});
  uint16_t port = 0;
  char scheme[8] = {};
  // An empty host is the local machine; with kHttpThenHttps the http answer comes first, so https
  // is never asked.
  EXPECT_EQ(findWebServerPort("", kHttpThenHttps, &port, scheme), LocatorResult::kFound);
  EXPECT_EQ(port, 8181);
  EXPECT_STREQ(scheme, "http");
  EXPECT_EQ(local->servicesAsked(), std::vector<std::string>{"http"});
}

}  // namespace
}  // namespace dmtevbus
