// The POSIX socket layer: what the logic above relies on and Linux does not
// give for free.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

#include "platform/byte_order.h"
#include "platform/host_lookup.h"
#include "platform/socket_gate.h"
#include "platform/socket_library.h"
#include "platform/sockets.h"
#include "platform/wait.h"

namespace dmtevbus::platform {
namespace {

// A connected pair of loopback TCP sockets: ours from the layer, theirs
// accepted from a listener on an ephemeral port.
class LoopbackPair : public ::testing::Test {
 protected:
  // Binding with a zero port lets the kernel pick a free one; getsockname then writes the chosen
  // port back into local, in network order, which is the form connectSocket takes.
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length), 0);

    ours_ = openStreamSocket();
    ASSERT_NE(ours_, kInvalidSocket);
    // The listener's backlog of 4 queues this connection until accept below takes it out as
    // theirs_, so the pair exists before any test runs.
    ASSERT_EQ(connectSocket(ours_, local.sin_addr.s_addr, local.sin_port),
              ConnectOutcome::kConnected);
    theirs_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(theirs_, 0);
  }
  // Descriptors still at -1 are skipped; tests that close theirs_ early set it to -1 so it is not
  // closed a second time here.
  void TearDown() override {
    for (const int fd : {listener_, ours_, theirs_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  // A zero timeout makes the wait a poll of the present state, so kTimedOut means that nothing
  // asked for is ready right now and no test blocks.
  WaitReport waitOurs(bool read, bool write, WakeHandle wake = kInvalidWakeHandle) {
    WaitRequest request;
    request.socket = ours_;
    request.read = read;
    request.write = write;
    request.wake = wake;
    request.timeoutMs = 0;
    return waitForSocket(request);
  }

  int listener_ = -1;
  int ours_ = -1;
  int theirs_ = -1;
};

TEST_F(LoopbackPair, WakeHandleStaysQuietUntilSignalled) {
  const WakeHandle wake = createWakeHandle();
  ASSERT_NE(wake, kInvalidWakeHandle);
  EXPECT_EQ(waitOurs(true, false, wake).outcome, WaitOutcome::kTimedOut);

  // The wake handle is an eventfd; adding 1 to its counter makes it ready, and the wait reports
  // that through wakeSignalled alone while the socket itself has nothing to read.
  ASSERT_EQ(::eventfd_write(wake, 1), 0);
  const WaitReport report = waitOurs(true, false, wake);
  EXPECT_EQ(report.outcome, WaitOutcome::kReady);
  EXPECT_TRUE(report.wakeSignalled);
  EXPECT_FALSE(report.readable);
  closeWakeHandle(wake);
}

TEST_F(LoopbackPair, WaitReportsOnlyTheReadinessAsked) {
  WaitReport report = waitOurs(true, false);
  EXPECT_EQ(report.outcome, WaitOutcome::kTimedOut);

  // A freshly connected socket has room in its send buffer, so it is writable at once; readable
  // stays false because only write readiness was asked.
  report = waitOurs(false, true);
  EXPECT_EQ(report.outcome, WaitOutcome::kReady);
  EXPECT_TRUE(report.writable);
  EXPECT_FALSE(report.readable);

  // One byte from the peer makes ours readable; writable stays false even though the socket could
  // still send, since only read readiness was asked.
  ASSERT_EQ(::send(theirs_, "x", 1, 0), 1);
  report = waitOurs(true, false);
  EXPECT_EQ(report.outcome, WaitOutcome::kReady);
  EXPECT_TRUE(report.readable);
  EXPECT_FALSE(report.writable);
  EXPECT_FALSE(report.wakeSignalled);
}

TEST_F(LoopbackPair, PeerCloseReadsAsReadableWithNothingToReceive) {
  ::close(theirs_);
  theirs_ = -1;
  WaitRequest request;
  request.socket = ours_;
  request.read = true;
  // The 5000 ms timeout bounds the wait for the peer's close to arrive; receiveBytes returning 0
  // then marks end of stream, not an error.
  request.timeoutMs = 5000;
  EXPECT_TRUE(waitForSocket(request).readable);
  char byte = 0;
  EXPECT_EQ(receiveBytes(ours_, &byte, 1), 0);
}

TEST_F(LoopbackPair, SendingToAClosedPeerFailsWithoutRaisingASignal) {
  ::close(theirs_);
  theirs_ = -1;
  // The first send may still be accepted; the peer's reset then makes the
  // next ones fail. Without MSG_NOSIGNAL the process would die here.
  const char bytes[1024] = {};
  int32_t last = 0;
  // The loop stops at the first negative result or after 100 tries, each 1 ms apart, giving the
  // peer's reset time to reach this socket.
  for (int attempt = 0; attempt < 100 && last >= 0; ++attempt) {
    last = sendBytes(ours_, bytes, sizeof bytes);
    ::usleep(1000);
  }
  EXPECT_LT(last, 0);
}

TEST(Sockets, AreClosedOnExecAndCanBeSwitchedToNonBlocking) {
  const SocketHandle socket = openStreamSocket();
  ASSERT_NE(socket, kInvalidSocket);
  // The test sets no flag itself, so FD_CLOEXEC must already be set by openStreamSocket.
  EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(setNonBlocking(socket));
  EXPECT_NE(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  closeSocket(socket);
}

TEST(Sockets, RefusedNonBlockingConnectIsUnderWayThenLeavesAPendingError) {
  // A bound socket that does not listen: connecting to it is refused.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&local), &length), 0);

  const SocketHandle socket = openStreamSocket();
  ASSERT_TRUE(setNonBlocking(socket));
  const ConnectOutcome outcome = connectSocket(socket, local.sin_addr.s_addr, local.sin_port);
  // A nonblocking connect may fail at once or report kInProgress; in the second case the refusal
  // shows up as write readiness followed by a nonzero pending error, and either path passes.
  if (outcome == ConnectOutcome::kInProgress) {
    WaitRequest request;
    request.socket = socket;
    request.write = true;
    request.timeoutMs = 5000;
    EXPECT_EQ(waitForSocket(request).outcome, WaitOutcome::kReady);
    EXPECT_NE(pendingSocketError(socket), 0);
  } else {
    EXPECT_EQ(outcome, ConnectOutcome::kFailed);
  }
  closeSocket(socket);
  ::close(bound);
}

// The name feeds both PrintTo and the instantiation's name lambda, so each case shows up by name
// in test output.
struct GateCase {
  SocketCall call;
  const char* name;
};
void PrintTo(const GateCase& c, std::ostream* out) {
  *out << c.name;
}

class SocketGate : public ::testing::TestWithParam<GateCase> {
 protected:
  // gate is a plain function with no captures, so the call it fails is kept in this static, which
  // each test sets before installing the gate.
  static SocketCall blocked;
  static bool gate(SocketCall call) { return call != blocked; }
  // Removing the gate here as well clears it when an assertion ends the test early, so no later
  // test inherits a blocked call.
  void TearDown() override { setSocketCallGate(nullptr); }
};
SocketCall SocketGate::blocked = SocketCall::kStartUp;

// Runs one layer call, releases whatever it created, and returns whether it succeeded, so the same
// call can be repeated under any gate.
bool runCall(SocketCall call) {
  switch (call) {
    case SocketCall::kStartUp:
      return startSocketLibrary();
    case SocketCall::kCleanUp:
      return cleanUpSocketLibrary();
    case SocketCall::kCreateWakeHandle: {
      const WakeHandle wake = createWakeHandle();
      if (wake != kInvalidWakeHandle) {
        closeWakeHandle(wake);
      }
      return wake != kInvalidWakeHandle;
    }
    case SocketCall::kOpenSocket: {
      const SocketHandle socket = openStreamSocket();
      if (socket != kInvalidSocket) {
        closeSocket(socket);
      }
      return socket != kInvalidSocket;
    }
    case SocketCall::kConnect: {
      // To a listener on an ephemeral loopback port, opened around the gate.
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof local;
      const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool connected =
          listener >= 0 && socket >= 0 &&
          ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          ::listen(listener, 1) == 0 &&
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
          connectSocket(socket, local.sin_addr.s_addr, local.sin_port) ==
              ConnectOutcome::kConnected;
      // Both descriptors are closed whether or not the chain above stopped early; one still at -1
      // is skipped.
      for (const int fd : {listener, socket}) {
        if (fd >= 0) {
          ::close(fd);
        }
      }
      return connected;
    }
  }
  // Reached only for a value outside the cases listed in the switch.
  return false;
}

TEST_P(SocketGate, FailsOnlyTheCallItBlocks) {
  blocked = GetParam().call;
  setSocketCallGate(gate);
  for (const SocketCall call :
       {SocketCall::kStartUp, SocketCall::kCleanUp, SocketCall::kCreateWakeHandle,
        SocketCall::kOpenSocket, SocketCall::kConnect}) {
    // Every call is tried with the gate in place, and only the blocked one may fail.
    EXPECT_EQ(runCall(call), call != blocked) << static_cast<int>(call);
  }
  setSocketCallGate(nullptr);
  // With the gate removed the blocked call succeeds again, showing that its failure came from the
  // gate.
  EXPECT_TRUE(runCall(GetParam().call));
}

INSTANTIATE_TEST_SUITE_P(Calls, SocketGate,
                         ::testing::Values(GateCase{SocketCall::kStartUp, "StartUp"},
                                           GateCase{SocketCall::kCleanUp, "CleanUp"},
                                           GateCase{SocketCall::kCreateWakeHandle, "WakeHandle"},
                                           GateCase{SocketCall::kOpenSocket, "OpenSocket"},
                                           GateCase{SocketCall::kConnect, "Connect"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostLookup, ParsesAddressTextsAndLooksUpNamesInNetworkOrder) {
  EXPECT_EQ(networkToHost32(parseAddressText("10.1.2.3")), 0x0A010203u);
  // An octet above 255 makes the whole text invalid.
  EXPECT_EQ(parseAddressText("10.1.2.256"), kNoAddress);
  uint32_t found = 0;
  ASSERT_TRUE(lookUpHostAddress("localhost", &found));
  EXPECT_EQ(networkToHost32(found), 0x7F000001u);
  EXPECT_EQ(hostToNetwork16(0x0DFC), htons(0x0DFC));
}

}  // namespace
}  // namespace dmtevbus::platform
