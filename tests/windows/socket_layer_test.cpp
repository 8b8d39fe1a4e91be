// The Winsock layer and the socket logic over it, as they run on Windows:
// what select reports for the wake socket, a refused or accepted
// non-blocking connect, data and a peer's close; the locks, the tick, the
// debugger output and host look-up.
#include <winsock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "discovery/host_address.h"
#include "discovery/timed_socket.h"
#include "discovery/winsock_users.h"
#include "platform/byte_order.h"
#include "platform/critical_section.h"
#include "platform/debugger_output.h"
#include "platform/host_lookup.h"
#include "platform/lock.h"
#include "platform/socket_library.h"
#include "platform/sockets.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace dmtevbus::platform {
namespace {

// Far beyond anything on loopback; only a hang reaches it.
constexpr int32_t kGenerousMs = 5000;

// A listener on an ephemeral loopback port, made with plain Winsock calls.
class Listener {
 public:
  // sin_port is zero from the value initialisation, so bind picks an ephemeral port and
  // getsockname reads it back. The port is kept in network byte order, and tests convert it with
  // ntohs where host order is needed.
  Listener() {
    handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    if (::bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(handle_, 4) != 0 ||
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      throw std::runtime_error("listener: " + std::to_string(WSAGetLastError()));
    }
    port_ = local.sin_port;
  }
  ~Listener() { close(); }
  // Closing early lets a test keep a port that nobody listens on any more; the destructor then
  // does nothing.
  void close() {
    if (handle_ != INVALID_SOCKET) {
      ::closesocket(handle_);
      handle_ = INVALID_SOCKET;
    }
  }
  // Blocks until a peer connects and discards the peer's address.
  SOCKET accept() { return ::accept(handle_, nullptr, nullptr); }
  uint16_t networkPort() const { return port_; }

 private:
  SOCKET handle_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// Every test holds the socket library the way the discovery code does.
class WinsockLayer : public ::testing::Test {
 protected:
  // acquire starts the socket library and the shared wake socket; each acquire here is balanced by
  // the release in TearDown.
  void SetUp() override { ASSERT_TRUE(WinsockUsers::acquire()); }
  void TearDown() override { EXPECT_TRUE(WinsockUsers::release()); }
};

// Asks for read or for write readiness, never both, and always includes the shared wake socket, so
// every test sees whether it is reported.
WaitReport waitOn(SocketHandle socket, bool read, int32_t timeoutMs) {
  WaitRequest request;
  request.socket = socket;
  request.read = read;
  request.write = !read;
  request.wake = WinsockUsers::wakeSocket();
  request.timeoutMs = timeoutMs;
  return waitForSocket(request);
}

TEST_F(WinsockLayer, AnAcceptedConnectIsWritableAndCarriesDataBothWays) {
  Listener listener;
  const SocketHandle ours = openStreamSocket();
  ASSERT_NE(ours, kInvalidSocket);
  ASSERT_TRUE(setNonBlocking(ours));
  // The address and port are passed in network order: hostToNetwork32 converts the loopback
  // address, and networkPort is already in network order. On loopback the connect may finish at
  // once or be in progress, so only an outright failure stops the test.
  const ConnectOutcome outcome =
      connectSocket(ours, hostToNetwork32(INADDR_LOOPBACK), listener.networkPort());
  ASSERT_NE(outcome, ConnectOutcome::kFailed);
  const WaitReport connected = waitOn(ours, false, kGenerousMs);
  ASSERT_EQ(connected.outcome, WaitOutcome::kReady);
  EXPECT_TRUE(connected.writable);
  EXPECT_FALSE(connected.wakeSignalled);
  // Writable with no pending error tells a completed non-blocking connect apart from a failed one.
  EXPECT_EQ(pendingSocketError(ours), 0);

  const SOCKET theirs = listener.accept();
  ASSERT_NE(theirs, INVALID_SOCKET);
  // Nothing to read yet: the wait runs out, and the quiet wake socket is
  // not reported.
  const WaitReport quiet = waitOn(ours, true, 50);
  EXPECT_EQ(quiet.outcome, WaitOutcome::kTimedOut);
  EXPECT_FALSE(quiet.wakeSignalled);
  char buffer[8] = {};
  // A non-blocking read with nothing waiting fails with WSAEWOULDBLOCK instead of blocking or
  // returning 0, since 0 means the peer closed.
  EXPECT_LT(receiveBytes(ours, buffer, sizeof buffer), 0);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_EQ(sendBytes(ours, "ping", 4), 4);
  ASSERT_EQ(::send(theirs, "pong", 4, 0), 4);
  // The socket is non-blocking, so the test waits for readability before receiving.
  ASSERT_TRUE(waitOn(ours, true, kGenerousMs).readable);
  ASSERT_EQ(receiveBytes(ours, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");
  ASSERT_EQ(::recv(theirs, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  // The peer's close makes the socket readable, and the read gives 0.
  ::closesocket(theirs);
  ASSERT_TRUE(waitOn(ours, true, kGenerousMs).readable);
  EXPECT_EQ(receiveBytes(ours, buffer, sizeof buffer), 0);
  closeSocket(ours);
}

TEST_F(WinsockLayer, ARefusedConnectIsNotReportedWritable) {
  Listener listener;
  const uint16_t port = listener.networkPort();
  // The port is taken before the close, so the connect below goes to a loopback port with no
  // listener.
  listener.close();  // nobody listens there now
  const SocketHandle ours = openStreamSocket();
  ASSERT_TRUE(setNonBlocking(ours));
  const ConnectOutcome outcome = connectSocket(ours, hostToNetwork32(INADDR_LOOPBACK), port);
  // The refused connect is expected to report in progress, not immediate failure; only the wait
  // shows the refusal.
  ASSERT_EQ(outcome, ConnectOutcome::kInProgress);
  const WaitReport report = waitOn(ours, false, kGenerousMs);
  EXPECT_EQ(report.outcome, WaitOutcome::kReady);
  // A failed non-blocking connect is expected in select's exceptional set; writable with no
  // pending error would mean success, so that pair must not appear.
  EXPECT_TRUE(report.exceptional);
  EXPECT_FALSE(report.writable && pendingSocketError(ours) == 0);
  EXPECT_FALSE(report.wakeSignalled);
  closeSocket(ours);
}

TEST_F(WinsockLayer, AClosedWakeSocketIsNeverWaitedOnAndANewOneIsQuiet) {
  // Nested users share one wake socket; select never reports it.
  const WakeHandle wake = WinsockUsers::wakeSocket();
  ASSERT_NE(wake, kInvalidWakeHandle);
  ASSERT_TRUE(WinsockUsers::acquire());
  EXPECT_EQ(WinsockUsers::wakeSocket(), wake);
  EXPECT_TRUE(WinsockUsers::release());

  Listener listener;
  // TimedSocket opens its socket on construction; connectWithin takes the address and port in host
  // order, hence ntohs on the listener's port.
  TimedSocket timed;
  ASSERT_TRUE(timed.connectWithin(INADDR_LOOPBACK, ntohs(listener.networkPort()), kGenerousMs));
  const SOCKET theirs = listener.accept();
  // Nothing has been sent, so a 100 ms read wait must fail; a wake socket wrongly reported would
  // show here as readiness.
  EXPECT_FALSE(timed.waitReadable(100));
  EXPECT_TRUE(timed.waitWritable(kGenerousMs));
  ::closesocket(theirs);
}

TEST_F(WinsockLayer, TimedSocketReadsLinesAndDrainsUntilThePeerCloses) {
  Listener listener;
  TimedSocket timed;
  ASSERT_TRUE(timed.connectWithin(INADDR_LOOPBACK, ntohs(listener.networkPort()), kGenerousMs));
  const SOCKET theirs = listener.accept();
  ASSERT_TRUE(timed.sendText("GET /x HTTP/1.0\r\n\r\n", kGenerousMs));
  const char reply[] = "HTTP/1.0 200 OK\r\nPort=81\r\ntrailing";
  // sizeof reply - 1 leaves out the terminating null; "trailing" has no line end before the peer
  // closes.
  ASSERT_EQ(::send(theirs, reply, sizeof reply - 1, 0), static_cast<int>(sizeof reply - 1));
  ::closesocket(theirs);
  char line[64];
  ASSERT_TRUE(timed.readLine(line, sizeof line, kGenerousMs));
  EXPECT_STREQ(line, "HTTP/1.0 200 OK");
  ASSERT_TRUE(timed.readLine(line, sizeof line, kGenerousMs));
  EXPECT_STREQ(line, "Port=81");
  // The peer closed after "trailing" without a line end, so the third read fails rather than
  // return a partial line.
  EXPECT_FALSE(timed.readLine(line, sizeof line, kGenerousMs));  // closed before its end
  timed.finish();
  EXPECT_FALSE(timed.isOpen());
}

TEST_F(WinsockLayer, TimedSocketConnectToNoListenerFailsAndCloses) {
  Listener listener;
  const uint16_t port = ntohs(listener.networkPort());
  listener.close();
  TimedSocket timed;
  // Construction opened the socket; the failed connect must close it.
  ASSERT_TRUE(timed.isOpen());
  EXPECT_FALSE(timed.connectWithin(INADDR_LOOPBACK, port, kGenerousMs));
  EXPECT_FALSE(timed.isOpen());
}

TEST_F(WinsockLayer, AddressesAndNamesResolveThroughWinsock) {
  // parseAddressText returns network order, hence the comparison with htonl, and text that is no
  // address gives kNoAddress.
  EXPECT_EQ(parseAddressText("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(parseAddressText("not an address"), kNoAddress);
  uint32_t found = 0;
  ASSERT_TRUE(lookUpHostAddress("localhost", &found));
  // Only the top byte of the host-order address is checked, so any 127.x.y.z that localhost maps
  // to passes.
  EXPECT_EQ(networkToHost32(found) >> 24, 127u);
  EXPECT_EQ(resolveHostAddress("127.0.8.9"), 0x7F000809u);
  EXPECT_EQ(resolveHostAddress(""), 0x7F000001u);
  EXPECT_EQ(resolveHostAddress("no-such-host.invalid"), 0xFFFFFFFFu);
}

// Each start must be matched by its own clean-up, because Winsock counts them.
TEST(SocketLibrary, StartsAndCleansUpInPairs) {
  ASSERT_TRUE(startSocketLibrary());
  ASSERT_TRUE(startSocketLibrary());
  EXPECT_TRUE(cleanUpSocketLibrary());
  EXPECT_TRUE(cleanUpSocketLibrary());
  // One clean-up too many: Winsock refuses it.
  EXPECT_FALSE(cleanUpSocketLibrary());
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Kernel, CriticalSectionsAndLocksMayBeEnteredAgainByTheirOwner) {
  CriticalSection section;
  initializeCriticalSection(section);
  enterCriticalSection(section);
  enterCriticalSection(section);
  bool entered = true;
  // TryEnterCriticalSection, the raw Win32 call on the wrapped handle, shows that another thread
  // cannot enter while the owner holds the section twice.
  std::thread other([&] { entered = TryEnterCriticalSection(&section.handle) != 0; });
  other.join();
  EXPECT_FALSE(entered);
  leaveCriticalSection(section);
  // The owner leaves as many times as it entered before the section is deleted.
  leaveCriticalSection(section);
  deleteCriticalSection(section);

  Lock lock;
  // The test passes only if the second holder on the same Lock does not deadlock; both are
  // released in reverse order at the end of the scope.
  LockHolder outer(lock);
  LockHolder inner(lock);
}

// 16 ms before the 32-bit counter wraps.
uint32_t fixedTick() {
  return 0xFFFFFFF0u;
}

TEST(Kernel, TheTickFollowsGetTickCountUnlessReplaced) {
  const uint32_t before = GetTickCount();
  const uint32_t tick = tickCountMs();
  // Unsigned subtraction keeps the difference small even if GetTickCount wraps between the two
  // reads.
  EXPECT_LT(tick - before, 1000u);
  setTickSource(fixedTick);
  EXPECT_EQ(tickCountMs(), 0xFFFFFFF0u);
  // nullptr restores GetTickCount as the source.
  setTickSource(nullptr);
  EXPECT_LT(tickCountMs() - before, 1000u);
}

// Collects everything the sink receives, so the test can see that only the first line arrived.
std::string sunk;
void sink(const char* text) {
  sunk += text;
}

TEST(DebuggerOutput, ReachesTheTestSink) {
  setDebuggerOutputSink(sink);
  writeDebuggerOutput("dmTEVBus test line\n");
  setDebuggerOutputSink(nullptr);
  // With the sink cleared, this line must not reach sunk.
  writeDebuggerOutput("not seen\n");
  EXPECT_EQ(sunk, "dmTEVBus test line\n");
}

}  // namespace
}  // namespace dmtevbus::platform
