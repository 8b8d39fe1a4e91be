// The sockets of the tools and the test fixtures: one RAII socket over POSIX
// sockets or Winsock 2, so that the simulator, the fake locator and web
// server and the tests that play a raw peer share one way of opening,
// waiting, sending and closing. Every socket is kept from child processes,
// sending never raises a signal, an interrupted call counts as "not yet",
// and accepted and connected streams send at once (no Nagle delay).
//
// The library itself does not use this layer: platform/ stays on the
// Winsock 1.1 calls that the DLL may import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace dmtevbus::sockets {

// A socket descriptor (POSIX) or handle (Winsock) as a signed number wide
// enough for either; kNoSocket is the invalid one on both.
using NativeSocket = std::intptr_t;
constexpr NativeSocket kNoSocket = -1;

// The calling thread's last socket error: errno, or WSAGetLastError().
int lastError();
// The system's own words for a socket error, on Windows also for Winsock's
// codes that the C library does not know. One line, without a final full
// stop.
std::string errorText(int code);
// The last socket error as an exception whose code compares equal to the
// errno conditions callers look for (a port in use, an address that is not
// this machine's) on every system.
std::system_error lastErrorAs(const std::string& what);

// What receive and send return besides a byte count (and 0 for a peer that
// closed, on receiving).
constexpr long kWouldBlock = -1;
constexpr long kSocketFailed = -2;

enum class Mode { kBlocking, kNonBlocking };

// What a wait ended with.
enum class Ready {
  kReady,     // the socket can be read (or has a connection to accept) or written
  kTimedOut,  // the time limit passed first, or a signal interrupted the wait
  kWoken,     // the wake-up was posted
  kFailed,    // the wait itself failed
};

class WakeUp;

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A TCP socket bound to address:port (port 0: a free one), listening
  // unless listen is false (then connecting to it is refused). reuse lets
  // the bind pass over earlier connections still in TIME_WAIT on POSIX; a
  // bound address is never shared with another socket on either system.
  // Invalid on failure, with lastError() telling why.
  static Socket bindStream(const std::string& address, uint16_t port, bool listen, Mode mode,
                           bool reuse = true);
  // A non-blocking listener, as a server wants one. Throws std::system_error
  // naming address:port.
  static Socket listenOn(const std::string& address, uint16_t port);
  // A blocking connection to address:port, from fromAddress when one is
  // given (one loopback client playing many machines); invalid on failure.
  static Socket connectTo(const std::string& address, uint16_t port,
                          const std::string& fromAddress = "");
  // A non-blocking datagram socket on 127.0.0.1 that sends to itself.
  static Socket datagramToSelf();

  bool valid() const { return native_ != kNoSocket; }
  NativeSocket native() const { return native_; }
  // The port the socket is bound to; 0 when it cannot be read.
  uint16_t localPort() const;
  // This end's dotted address and port ("?" and 0 when they cannot be read).
  void localAddress(std::string& address, uint16_t& port) const;

  // The next connection on a listener, with the peer's dotted address and
  // port when asked; invalid when none is waiting or accepting failed.
  Socket accept(Mode mode, std::string* peerAddress = nullptr, uint16_t* peerPort = nullptr) const;

  // Bytes received (0: the peer closed), kWouldBlock or kSocketFailed.
  // dontWait makes a blocking socket answer kWouldBlock when nothing waits.
  long receive(char* buffer, std::size_t size, bool dontWait = false) const;
  // Bytes sent, kWouldBlock or kSocketFailed.
  long send(const char* bytes, std::size_t size) const;
  // Sends everything, waiting while the peer's window is full; false when
  // the connection fails first.
  bool sendAll(const std::string& bytes) const;
  // No more sending: the peer reads the end of the stream after what was
  // sent.
  void shutdownSending() const;
  // Ends the connection both ways without closing the socket: the peer
  // reads the end of the stream, and this end reads no more data (the end
  // of the stream, or on Winsock a failure). A wait on this end wakes on
  // POSIX only. Safe from another thread while the socket stays open.
  void hangUp() const;
  // Makes the close that follows reset the connection instead of ending it
  // in order, as a peer that crashes would.
  void resetOnClose() const;

  // Waits until the socket is ready, the wake-up is posted or timeoutMs
  // passes (negative: no limit). On a listener, readable means that a
  // connection waits to be accepted; a hang-up or an error counts as ready,
  // and the receive or send that follows tells which.
  Ready waitReadable(const WakeUp& wakeUp, int timeoutMs) const;
  Ready waitWritable(const WakeUp& wakeUp, int timeoutMs) const;

  // Stops a listener from listening while its address stays bound, so that
  // connections to it are refused and no other socket can take it. False
  // (and the socket closed) when the address was lost on the way: Winsock
  // cannot stop a listener, so a new socket binds the address anew.
  bool stopListening();
  void close();

 private:
  explicit Socket(NativeSocket native) : native_(native) {}

  NativeSocket native_ = kNoSocket;
};

struct Polled {
  NativeSocket socket = kNoSocket;  // kNoSocket entries are ignored
  bool read = false;
  bool write = false;
  // Out: readable also for a hang-up or an error, so that the read that
  // follows tells which.
  bool readable = false;
  bool writable = false;
};
// Waits until one of the sockets is ready (timeoutMs < 0: no limit). False
// only on a failure; an interruption returns true with nothing ready.
bool poll(Polled* sockets, std::size_t count, int timeoutMs);
bool poll(std::vector<Polled>& sockets, int timeoutMs);

}  // namespace dmtevbus::sockets
