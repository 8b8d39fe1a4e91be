// IPv4 sockets for the loopback fixtures and the tests that play a peer
// themselves, with one interface over POSIX sockets and Winsock, so that the
// same fixtures serve the Linux and the Windows test programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dmtevbus::testing {

#if defined(_WIN32)
using TestSocket = std::uintptr_t;
#else
using TestSocket = int;
#endif
constexpr TestSocket kNoTestSocket = static_cast<TestSocket>(-1);

// Keeps the socket library started while it lives (Winsock counts its
// users; POSIX needs nothing). Every fixture holds one, so a fixture's
// sockets outlive the library's own start-up and clean-up.
class SocketLibraryUse {
 public:
  SocketLibraryUse();
  ~SocketLibraryUse();
  SocketLibraryUse(const SocketLibraryUse&) = delete;
  SocketLibraryUse& operator=(const SocketLibraryUse&) = delete;

 private:
  bool started_ = false;
};

// A TCP socket bound to address:port (port 0: an ephemeral one), listening
// unless listen is false (then connecting to it is refused). reuse lets the
// bind pass over earlier connections still in TIME_WAIT (POSIX; Winsock
// binds are always exclusive, as sharing is what reuse means there).
// kNoTestSocket when
// the address is taken or anything else fails.
TestSocket bindStreamSocket(const std::string& address, uint16_t port, bool listen,
                            bool reuse = true);
// The port a socket is bound to; 0 when it cannot be read.
uint16_t boundPort(TestSocket socket);
// The next connection, non-blocking if asked; kNoTestSocket when none.
TestSocket acceptConnection(TestSocket listener, bool nonBlocking);
// Stops a listener from listening while its address stays bound, so
// connections to it are refused and no other socket can take it. Gives the
// socket that holds the address from then on (the same one where the system
// can stop a listener; kNoTestSocket when the address was lost).
TestSocket stopListening(TestSocket listener);
void closeTestSocket(TestSocket socket);

// What receiveSome and sendSome return besides a byte count (and 0 for a
// peer that closed, on receiving).
constexpr long kWouldBlock = -1;
constexpr long kSocketFailed = -2;
// Waits for data unless dontWait (then kWouldBlock when none is there).
long receiveSome(TestSocket socket, char* buffer, std::size_t size, bool dontWait = false);
// Never raises a signal for a peer that has closed.
long sendSome(TestSocket socket, const char* bytes, std::size_t size);
// Sends everything, waiting while the peer's window is full; false when the
// connection fails first.
bool sendEverything(TestSocket socket, const std::string& bytes);

struct PolledSocket {
  TestSocket socket = kNoTestSocket;  // kNoTestSocket entries are ignored
  bool read = false;
  bool write = false;
  // Out: readable also for a hang-up or an error, so the read that follows
  // tells which.
  bool readable = false;
  bool writable = false;
};
// Waits until one of the sockets is ready (timeoutMs < 0: no limit). False
// only on a failure; an interruption returns true with nothing ready.
bool pollSockets(std::vector<PolledSocket>& sockets, int timeoutMs);

// A datagram socket connected to itself: a server thread polls it beside
// its connections and other threads post one-byte commands to it.
class WakeSocket {
 public:
  WakeSocket();
  ~WakeSocket();
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;

  TestSocket socket() const { return socket_; }
  void post(char command);
  // The next posted command; false when none is waiting.
  bool take(char& command);

 private:
  SocketLibraryUse library_;
  TestSocket socket_ = kNoTestSocket;
};

// A datagram socket on 127.0.0.1 connected to its own address, for
// WakeSocket; kNoTestSocket on failure.
TestSocket openSelfConnectedDatagramSocket();

// This process's number, to spread parallel test processes over addresses.
int processNumber();
// The last socket error as text, for exception messages.
std::string lastSocketError();

}  // namespace dmtevbus::testing
