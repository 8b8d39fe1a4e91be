// TimedSocket against a loopback peer.
#include "discovery/timed_socket.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/eventfd.h>
#endif

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/winsock_users.h"
#include "platform/host_lookup.h"
#include "platform/socket_gate.h"
#include "platform/tick.h"
#include "tests/discovery/loopback_peer.h"

namespace dmtevbus {
namespace {

using testing::LoopbackPeer;

// Winsock is acquired for each test and released after it. TearDown also clears the tick and
// socket seams that a test may have set.
class TimedSocketWithPeer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WinsockUsers::acquire()); }
  void TearDown() override {
    platform::setTickSource(nullptr);
    platform::setSocketCallGate(nullptr);
    EXPECT_TRUE(WinsockUsers::release());
  }

  // Connects socket_ to peer_ and accepts the connection there.
  void connect() {
    ASSERT_TRUE(socket_.connectWithin(LoopbackPeer::kAddress, peer_.port(), 5000));
    // The client's connection already waits in the listener's backlog, so this accept does not
    // block.
    peer_.accept();
  }

  // What is left to read until the peer closes.
  std::string rest() {
    std::string bytes;
    char byte = 0;
    while (socket_.receiveAll(&byte, 1, 5000) == 1) {
      bytes += byte;
    }
    return bytes;
  }

  LoopbackPeer peer_;
  TimedSocket socket_;
};

// size is the buffer size handed to readLine, room for the NUL included.
struct LineCase {
  const char* name;
  // The peer closes right after sending, so every read ends at the close at the latest.
  std::string sent;  // then the peer closes
  int32_t size;
  bool complete;
  std::string line;  // when complete
  std::string left;  // still unread afterwards
};
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadLine : public TimedSocketWithPeer, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLine, TakesBytesUpToTheLineFeedOnly) {
  const LineCase& c = GetParam();
  connect();
  peer_.send(c.sent);
  peer_.closeConnection();
  // One byte more than size, holding '#', to catch any write past the buffer.
  std::vector<char> buffer(static_cast<std::size_t>(c.size) + 1, '#');
  EXPECT_EQ(socket_.readLine(buffer.data(), c.size, 5000), c.complete);
  if (c.complete) {
    EXPECT_EQ(std::string(buffer.data()), c.line);
  }
  EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], '#') << "wrote past the buffer";
  EXPECT_EQ(rest(), c.left);
}

// 1022 characters plus the NUL fill 1023 of a 1024-byte buffer exactly; k1023 cannot fit.
const std::string k1022(1022, 'x');
const std::string k1023(1023, 'x');

// A CR is dropped wherever it stands and takes no room, and the line feed is consumed but not
// stored. Reading stops at the line feed, so later bytes stay unread. When the buffer fills first,
// readLine fails without taking the next byte: with size 2, "yz\n" takes only 'y'. Size 1 reads
// nothing, and bytes ending without a line feed are consumed and fail.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLine,
    ::testing::Values(LineCase{"CrLf", "abc\r\nnext", 1024, true, "abc", "next"},
                      LineCase{"CrInside", "a\rb\n", 1024, true, "ab", ""},
                      LineCase{"EmptyLine", "\nPort=1\n", 1024, true, "", "Port=1\n"},
                      LineCase{"CrsDoNotCount", "a\r\r\rb\n", 4, true, "ab", ""},
                      LineCase{"Longest", k1022 + "\n", 1024, true, k1022, ""},
                      LineCase{"TooLong", k1023 + "\n", 1024, false, "", "\n"},
                      LineCase{"SizeTwoEmpty", "\nz", 2, true, "", "z"},
                      LineCase{"SizeTwoChar", "yz\n", 2, false, "", "z\n"},
                      LineCase{"SizeOneReadsNothing", "x\n", 1, false, "", "x\n"},
                      LineCase{"PeerClosesFirst", "abc", 1024, false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A null buffer, a zero size or a negative size is refused before anything is read, so rest()
// still finds "x\n".
TEST_F(TimedSocketWithPeer, ReadLineRefusesNoBuffer) {
  connect();
  peer_.send("x\n");
  peer_.closeConnection();
  char buffer[8];
  EXPECT_FALSE(socket_.readLine(nullptr, 8, 5000));
  EXPECT_FALSE(socket_.readLine(buffer, 0, 5000));
  EXPECT_FALSE(socket_.readLine(buffer, -1, 5000));
  EXPECT_EQ(rest(), "x\n");
}

// A scripted tick: each read returns the next value, the last one repeated.
struct ScriptedTick {
  // Shared by every case through static members; values must hold at least one entry, because read
  // indexes values.size() - 1.
  static inline std::vector<uint32_t> values;
  static inline std::size_t reads = 0;
  static uint32_t read() {
    // Once the script runs out, the index is held at the last value, so the tick stops moving.
    const uint32_t value = values[std::min(reads, values.size() - 1)];
    ++reads;
    return value;
  }
  // Resets the read count and installs read as the tick source; the caller clears the seam again.
  static void use(std::vector<uint32_t> script) {
    values = std::move(script);
    reads = 0;
    platform::setTickSource(read);
  }
};

struct DeadlineCase {
  const char* name;
  std::vector<uint32_t> ticks;
  int32_t timeoutMs;
  bool sendsAll;
};
void PrintTo(const DeadlineCase& c, std::ostream* out) {
  *out << c.name;
}

class SendDeadline : public TimedSocketWithPeer,
                     public ::testing::WithParamInterface<DeadlineCase> {};

// The first tick read is the start of the deadline. Only the result and what the peer received are
// checked: 100 bytes or nothing.
TEST_P(SendDeadline, CountsOnTheWrappingTick) {
  const DeadlineCase& c = GetParam();
  connect();
  const std::string bytes(100, 'b');
  ScriptedTick::use(c.ticks);
  const int32_t sent =
      socket_.sendAll(bytes.data(), static_cast<int32_t>(bytes.size()), c.timeoutMs);
  platform::setTickSource(nullptr);
  EXPECT_EQ(sent, c.sendsAll ? 100 : 0);
  // Closing here ends the peer's receiveToEnd.
  socket_.close();
  EXPECT_EQ(peer_.receiveToEnd(), c.sendsAll ? bytes : "");
}

// Elapsed time is later minus start in unsigned 32-bit arithmetic: from 0xFFFFFFF0 to 0x10 is 32
// ms, within 100 but past 10. With a time-out of 0, sending goes on only while the elapsed time
// stays 0.
INSTANTIATE_TEST_SUITE_P(Ticks, SendDeadline,
                         ::testing::Values(
                             // A time-out of 0 still polls while the tick stands at the start.
                             DeadlineCase{"ZeroPollsAtTheStart", {7}, 0, true},
                             DeadlineCase{"ZeroStopsOnceTheTickMoves", {7, 8}, 0, false},
                             DeadlineCase{"WrapsWithinTheTimeOut", {0xFFFFFFF0u, 0x10u}, 100, true},
                             DeadlineCase{"WrapsPastTheTimeOut", {0xFFFFFFF0u, 0x10u}, 10, false},
                             DeadlineCase{"NegativeMeansNoLimit", {0, 0x7FFFFFFFu}, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimedSocketWithPeer, SendWithTimeOutZeroStopsWhenThePeerStopsReading) {
  connect();
  // The peer reads nothing: once its window and our buffer are full, a poll
  // finds the socket not writable and sendAll returns at once.
  ScriptedTick::use({42});
  // 64 MiB, more than the peer's window and the local buffer together can hold while nothing is
  // read.
  const std::vector<char> bytes(64 * 1024 * 1024, 'b');
  const int32_t sent = socket_.sendAll(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int32_t>(bytes.size()));
  // More than one tick read shows several polls succeeded before one found the socket not
  // writable.
  EXPECT_GT(ScriptedTick::reads, 1u);
}

// receiveAll returns the 3 bytes that came before the close, out of 8 asked for; asking for 0
// bytes gives 0.
TEST_F(TimedSocketWithPeer, ReceiveAllReportsWhatCameBeforeThePeerClosed) {
  connect();
  peer_.send("abc");
  peer_.closeConnection();
  char buffer[8] = {};
  EXPECT_EQ(socket_.receiveAll(buffer, 8, 5000), 3);
  EXPECT_EQ(std::string(buffer), "abc");
  EXPECT_EQ(socket_.receiveAll(buffer, 0, 5000), 0);
}

// A null text fails; an empty text succeeds and sends nothing; the peer receives the text's bytes
// only.
TEST_F(TimedSocketWithPeer, SendTextSendsTheTextWithoutItsNul) {
  connect();
  EXPECT_FALSE(socket_.sendText(nullptr, 5000));
  EXPECT_TRUE(socket_.sendText("GET x\r\n", 5000));
  EXPECT_TRUE(socket_.sendText("", 5000));
  socket_.close();
  EXPECT_EQ(peer_.receiveToEnd(), "GET x\r\n");
}

// Neither 0 nor the marker of a name that did not resolve reaches the
// system's connect.
TEST_F(TimedSocketWithPeer, ConnectToAddressZeroOrNoAddressMakesNoAttempt) {
  // Static and atomic so that the captureless gate lambda can use it.
  static std::atomic<int> attempts{0};
  attempts = 0;
  platform::setSocketCallGate([](platform::SocketCall call) {
    if (call == platform::SocketCall::kConnect) {
      ++attempts;
    }
    return true;
  });
  // Both addresses are rejected before the system's connect is called, and the handle stays open
  // for reuse.
  for (const uint32_t address : {0u, platform::kNoAddress}) {
    EXPECT_FALSE(socket_.connectWithin(address, peer_.port(), 5000)) << address;
    EXPECT_TRUE(socket_.isOpen()) << address;
  }
  EXPECT_EQ(attempts, 0);
  // Still open and unconnected: a real attempt afterwards succeeds.
  connect();
  // The real connection makes exactly one call through the gate.
  EXPECT_EQ(attempts, 1);
}

// The peer is bound but not listening, so the connection is refused long before the 60 s time-out,
// and the handle is closed, unlike on an immediate failure.
TEST_F(TimedSocketWithPeer, RefusedConnectFailsWellBeforeItsTimeOutAndCloses) {
  LoopbackPeer nobody(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket_.connectWithin(LoopbackPeer::kAddress, nobody.port(), 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(socket_.isOpen());
}

TEST_F(TimedSocketWithPeer, ImmediateConnectFailureLeavesTheHandleOpen) {
  // A multicast address: the system refuses a TCP connection to it at
  // once, and nothing goes on the wire.
  EXPECT_FALSE(socket_.connectWithin(0xE0000001u, 3580, 5000));
  EXPECT_TRUE(socket_.isOpen());
}

#if !defined(_WIN32)
// Only the POSIX wake handle can be signalled; the Winsock one is a socket
// that nothing ever makes ready.
TEST_F(TimedSocketWithPeer, SignalledWakeHandleInterruptsEveryWait) {
  // Data is ready first, so the later false results come from the wake handle and not from an
  // empty socket.
  connect();
  peer_.send("x");
  ASSERT_TRUE(socket_.waitReadable(5000));
  // Adds 1 to the eventfd counter; while it is nonzero, each wait and receiveAll gives up,
  // although "x" is ready.
  ASSERT_EQ(::eventfd_write(WinsockUsers::wakeSocket(), 1), 0);
  EXPECT_FALSE(socket_.waitReadable(5000));
  EXPECT_FALSE(socket_.waitWritable(5000));
  char byte = 0;
  EXPECT_EQ(socket_.receiveAll(&byte, 1, 5000), 0);
  eventfd_t drained = 0;
  // Reading the eventfd sets its counter back to zero, so the next wait finds the unread "x"
  // again.
  ASSERT_EQ(::eventfd_read(WinsockUsers::wakeSocket(), &drained), 0);
  EXPECT_TRUE(socket_.waitReadable(5000));
}
#endif

// finish reads and throws away what the peer sent until the peer closes, then closes the handle;
// calling finish or close again on a closed handle does nothing.
TEST_F(TimedSocketWithPeer, FinishDrainsUntilThePeerClosesThenCloses) {
  connect();
  EXPECT_TRUE(socket_.sendText("request\r\n\r\n", 5000));
  peer_.send("Port=80\r\nmore text\r\n");
  peer_.closeConnection();
  const auto start = std::chrono::steady_clock::now();
  socket_.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(socket_.isOpen());
  socket_.finish();  // nothing left to do
  socket_.close();
}

// The limit holds across calls, whatever each call's own time-out: bytes
// past it stay unread, and once its time has passed nothing more is taken,
// so finish ends although the peer keeps the connection open.
TEST_F(TimedSocketWithPeer, TheReceivingLimitHoldsAcrossCalls) {
  connect();
  peer_.send("abcdefgh");
  // At most 5 more bytes, within 60000 ms: 3 plus 2 are taken, and even a call with no time-out of
  // its own then gets 0.
  socket_.limitReceiving(5, 60000);
  char buffer[8] = {};
  EXPECT_EQ(socket_.receiveAll(buffer, 3, 5000), 3);
  EXPECT_EQ(socket_.receiveAll(buffer, 8, 5000), 2);
  EXPECT_EQ(std::string(buffer, 2), "de");
  EXPECT_EQ(socket_.receiveAll(buffer, 1, -1), 0);

  static uint32_t now = 0;
  // The tick stands still at now; the new limit is set while it reads 0, and its 1000 ms have
  // passed once now is 1001.
  platform::setTickSource([] { return now; });
  socket_.limitReceiving(100, 1000);
  now = 1001;
  EXPECT_EQ(socket_.receiveAll(buffer, 1, 5000), 0) << "fgh stay unread";
  socket_.finish();
  EXPECT_FALSE(socket_.isOpen());
}

TEST_F(TimedSocketWithPeer, WithoutAHandleEveryOperationFailsQuietly) {
  // The gate refuses opening a socket only while `none` is built, so `none` has no handle.
  platform::setSocketCallGate(
      [](platform::SocketCall call) { return call != platform::SocketCall::kOpenSocket; });
  TimedSocket none;
  platform::setSocketCallGate(nullptr);
  EXPECT_FALSE(none.isOpen());
  char buffer[8] = {};
  EXPECT_FALSE(none.connectWithin(LoopbackPeer::kAddress, peer_.port(), 5000));
  EXPECT_EQ(none.sendAll("x", 1, 5000), 0);
  EXPECT_EQ(none.receiveAll(buffer, 1, 5000), 0);
  EXPECT_FALSE(none.sendText("x", 5000));
  EXPECT_FALSE(none.readLine(buffer, 8, 5000));
  EXPECT_FALSE(none.waitReadable(5000));
  EXPECT_FALSE(none.waitWritable(5000));
  // finish and close on a handle-less socket must return without error.
  none.finish();
  none.close();
  EXPECT_FALSE(none.isOpen());
}

}  // namespace
}  // namespace dmtevbus
