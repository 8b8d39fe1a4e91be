// The tools' sockets on either system: a listener that stops listening, the
// wake-up, a peer's close, a send to a closed peer, waits that do not wait.
// Everything binds 127.0.22.1 at ports the system chooses, on one thread
// (threads in 32-bit programs are unreliable under qemu's emulation).
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "tests/tools/sockets/options.h"
#include "tools/sockets/socket.h"
#include "tools/sockets/wake_up.h"

namespace dmtevbus::sockets {
namespace {

constexpr const char* kAddress = "127.0.22.1";

// A listener and the two ends of one connection made through it.
struct Connected {
  Socket listener = Socket::bindStream(kAddress, 0, true, Mode::kBlocking);
  Socket client = Socket::connectTo(kAddress, listener.localPort());
  Socket server = listener.accept(Mode::kBlocking);
};

TEST(Sockets, CarryBytesAndTellTheAddresses) {
  Connected ends;
  ASSERT_TRUE(ends.client.valid());
  ASSERT_TRUE(ends.server.valid());
  ASSERT_TRUE(ends.client.sendAll("ping"));
  char buffer[8] = {};
  ASSERT_EQ(ends.server.receive(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  std::string address;
  uint16_t port = 0;
  ends.server.localAddress(address, port);
  EXPECT_EQ(address, kAddress);
  EXPECT_EQ(port, ends.listener.localPort());
  std::string peerAddress;
  uint16_t peerPort = 0;
  Socket second = Socket::connectTo(kAddress, ends.listener.localPort());
  ASSERT_TRUE(second.valid());
  Socket accepted = ends.listener.accept(Mode::kNonBlocking, &peerAddress, &peerPort);
  ASSERT_TRUE(accepted.valid());
  second.localAddress(address, port);
  EXPECT_EQ(peerAddress, address);
  EXPECT_EQ(peerPort, port);
  // Non-blocking as asked: nothing has come yet.
  EXPECT_EQ(accepted.receive(buffer, sizeof buffer), kWouldBlock);

  // From an address of the client's choosing, not the system's.
  Socket third = Socket::connectTo(kAddress, ends.listener.localPort(), kAddress);
  ASSERT_TRUE(third.valid());
  Socket thirdAccepted = ends.listener.accept(Mode::kBlocking, &peerAddress);
  ASSERT_TRUE(thirdAccepted.valid());
  EXPECT_EQ(peerAddress, kAddress);
}

TEST(Sockets, AReceiveThatMayNotWaitAnswersAtOnce) {
  Connected ends;
  ASSERT_TRUE(ends.server.valid());
  char byte = 0;
  EXPECT_EQ(ends.server.receive(&byte, 1, true), kWouldBlock);
  Polled readable{ends.server.native(), true, false};
  ASSERT_TRUE(poll(&readable, 1, 0));
  EXPECT_FALSE(readable.readable);
}

TEST(Sockets, APeersCloseIsReadableAndReadsAsTheEnd) {
  Connected ends;
  ASSERT_TRUE(ends.server.valid());
  ends.client.close();
  Polled readable{ends.server.native(), true, false};
  ASSERT_TRUE(poll(&readable, 1, 5000));
  EXPECT_TRUE(readable.readable);
  char byte = 0;
  EXPECT_EQ(ends.server.receive(&byte, 1), 0);
}

// How the server wakes a connection's thread that waits for a request.
TEST(Sockets, AHangUpEndsBothWaysWhileTheSocketStaysOpen) {
  Connected ends;
  ASSERT_TRUE(ends.server.valid());
  ends.server.hangUp();
  EXPECT_TRUE(ends.server.valid());
  for (const Socket* end : {&ends.server, &ends.client}) {
#ifdef _WIN32
    // Winsock does not wake a wait on the end that hung up.
    if (end == &ends.server) {
      continue;
    }
#endif
    Polled readable{end->native(), true, false};
    ASSERT_TRUE(poll(&readable, 1, 5000));
    EXPECT_TRUE(readable.readable);
  }
  // The peer reads the end of the stream; the end that hung up reads it
  // too, or (Winsock) a failure: no data either way.
  char byte = 0;
  EXPECT_EQ(ends.client.receive(&byte, 1), 0);
  const long own = ends.server.receive(&byte, 1);
  EXPECT_TRUE(own == 0 || own == kSocketFailed) << own;
}

// Without MSG_NOSIGNAL on POSIX, SIGPIPE would end this program.
TEST(Sockets, SendingToAClosedPeerFailsWithoutASignal) {
  Connected ends;
  ASSERT_TRUE(ends.server.valid());
  ends.server.close();
  const std::string block(65536, 'x');
  long result = 0;
  for (int round = 0; round < 100 && result >= 0; ++round) {
    result = ends.client.send(block.data(), block.size());
  }
  EXPECT_EQ(result, kSocketFailed);
}

TEST(Sockets, AListenerThatStopsListeningRefusesAndKeepsItsAddress) {
  Socket listener = Socket::bindStream(kAddress, 0, true, Mode::kBlocking);
  ASSERT_TRUE(listener.valid());
  const uint16_t port = listener.localPort();
  ASSERT_TRUE(listener.stopListening());
  EXPECT_FALSE(Socket::connectTo(kAddress, port).valid());
  EXPECT_FALSE(Socket::bindStream(kAddress, port, true, Mode::kBlocking).valid());
  listener.close();
  EXPECT_TRUE(Socket::bindStream(kAddress, port, true, Mode::kBlocking).valid());
}

TEST(Sockets, ABoundAddressIsNotSharedEvenWithReuse) {
  Socket first = Socket::bindStream(kAddress, 0, true, Mode::kBlocking);
  ASSERT_TRUE(first.valid());
  Socket second = Socket::bindStream(kAddress, first.localPort(), true, Mode::kBlocking, true);
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(lastErrorAs("").code(), std::errc::address_in_use);
}

TEST(Sockets, ATextThatIsNoAddressIsRefused) {
  EXPECT_FALSE(Socket::bindStream("127.0.22", 0, true, Mode::kBlocking).valid());
  EXPECT_FALSE(Socket::connectTo("localhost", 1).valid());
  EXPECT_THROW(Socket::listenOn("127.0.22.1.5", 0), std::system_error);
}

TEST(WakeUp, WakesEveryWaitOnceItIsPostedUntilTaken) {
  Socket listener = Socket::bindStream(kAddress, 0, true, Mode::kNonBlocking);
  ASSERT_TRUE(listener.valid());
  WakeUp wakeUp;
  EXPECT_EQ(listener.waitReadable(wakeUp, 0), Ready::kTimedOut);
  char command = 0;
  EXPECT_FALSE(wakeUp.take(command));

  wakeUp.post('a');
  wakeUp.post('b');
  for (int wait = 0; wait < 3; ++wait) {
    EXPECT_EQ(listener.waitReadable(wakeUp, -1), Ready::kWoken);
    EXPECT_EQ(listener.waitWritable(wakeUp, -1), Ready::kWoken);
  }
  ASSERT_TRUE(wakeUp.take(command));
  EXPECT_EQ(command, 'a');
  ASSERT_TRUE(wakeUp.take(command));
  EXPECT_EQ(command, 'b');
  EXPECT_FALSE(wakeUp.take(command));
  EXPECT_EQ(listener.waitReadable(wakeUp, 0), Ready::kTimedOut);
}

TEST(WakeUp, LetsAWaitEndForAConnectionToAccept) {
  Socket listener = Socket::bindStream(kAddress, 0, true, Mode::kNonBlocking);
  ASSERT_TRUE(listener.valid());
  WakeUp wakeUp;
  Socket client = Socket::connectTo(kAddress, listener.localPort());
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(listener.waitReadable(wakeUp, 5000), Ready::kReady);
  EXPECT_TRUE(listener.accept(Mode::kNonBlocking).valid());
  EXPECT_FALSE(listener.accept(Mode::kNonBlocking).valid());
}

// Every socket the layer makes is kept from child processes (a simulator
// started by a test must not hold the test's ports), and streams send at
// once.
TEST(Sockets, AreKeptFromChildProcessesAndStreamsSendAtOnce) {
  Connected ends;
  ASSERT_TRUE(ends.server.valid());
  WakeUp wakeUp;
  // A second connection, accepted the other way (accept4 or ioctlsocket).
  Socket second = Socket::connectTo(kAddress, ends.listener.localPort());
  ASSERT_TRUE(second.valid());
  Socket accepted = ends.listener.accept(Mode::kNonBlocking);
  ASSERT_TRUE(accepted.valid());
  for (const Socket* socket : {&ends.listener, &ends.client, &ends.server, &accepted}) {
    EXPECT_FALSE(test::inheritedByChildren(socket->native()));
  }
  EXPECT_FALSE(test::inheritedByChildren(wakeUp.watched()));
  for (const Socket* socket : {&ends.client, &ends.server, &accepted}) {
    EXPECT_TRUE(test::sendsAtOnce(socket->native()));
  }
}

TEST(Poll, PassesOverEntriesWithoutASocket) {
  Socket listener = Socket::bindStream(kAddress, 0, true, Mode::kBlocking);
  Socket client = Socket::connectTo(kAddress, listener.localPort());
  ASSERT_TRUE(client.valid());
  std::vector<Polled> polled{{kNoSocket, true, true}, {listener.native(), true, false}};
  ASSERT_TRUE(poll(polled, 5000));
  EXPECT_FALSE(polled[0].readable || polled[0].writable);
  EXPECT_TRUE(polled[1].readable);
}

}  // namespace
}  // namespace dmtevbus::sockets
