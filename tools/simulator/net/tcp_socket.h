// The simulator's TCP sockets: listening, accepting, waiting with a time
// limit, receiving, sending and closing, and the wake-up that ends every
// wait at once when the simulator stops. The locator and the HTTP servers
// call only these; posix/tcp_socket.cpp implements them over POSIX sockets
// and win32/tcp_socket.cpp over Winsock, and tcp_socket.cpp holds what both
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dmtevbus::simulator {

// A socket descriptor (POSIX) or handle (Winsock) as a signed number wide
// enough for either; kNoSocket is the invalid one on both.
using NativeSocket = std::intptr_t;
constexpr NativeSocket kNoSocket = -1;

// The system's own words for an error of the sockets: errno's on POSIX; on
// Windows a Winsock or system error code's, which the C library's strerror
// does not know. One line, without a final full stop.
std::string socketErrorText(int code);

// Wakes every wait that watches it, at once and for good: posted once, it
// stays posted.
class WakeUp {
 public:
  // Throws std::system_error.
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  // Safe from any thread, and more than once.
  void post();
  // What the waits watch.
  NativeSocket watched() const { return watched_; }

 private:
  NativeSocket watched_ = kNoSocket;
  NativeSocket poster_ = kNoSocket;
};

// What a wait ended with.
enum class Ready {
  kReady,     // the socket can be read (or has a connection to accept) or written
  kTimedOut,  // the time limit passed first
  kWoken,     // the wake-up was posted
  kFailed,    // the wait itself failed
};

// What receive and send return besides a byte count (and 0 for a peer that
// closed, on receiving).
constexpr long kWouldBlock = -1;
constexpr long kSocketFailed = -2;

// One socket, closed when the object goes. Accepted connections do not
// block: receive and send return kWouldBlock, and waitReadable and
// waitWritable wait.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(NativeSocket native) : native_(native) {}
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // A listener on address:port (port 0: a free one). A port taken by
  // another listener shows as taken: it is not shared. Throws
  // std::system_error naming address:port.
  static TcpSocket listenOn(const std::string& address, uint16_t port);

  bool valid() const { return native_ != kNoSocket; }
  NativeSocket native() const { return native_; }
  // The port the socket is bound to; 0 when it cannot be read.
  uint16_t localPort() const;

  // Waits until the socket is ready, the wake-up is posted or timeoutMs
  // passes (negative: no limit). On a listener, readable means that a
  // connection waits to be accepted.
  Ready waitReadable(const WakeUp& wakeUp, int timeoutMs) const;
  Ready waitWritable(const WakeUp& wakeUp, int timeoutMs) const;

  // The next connection on a listener, with the peer's dotted address and
  // port; an invalid socket when none is waiting or accepting failed.
  TcpSocket accept(std::string& peerAddress, uint16_t& peerPort) const;
  // This end's dotted address and port on a connection.
  void localAddress(std::string& address, uint16_t& port) const;

  // Bytes received (0: the peer closed), kWouldBlock or kSocketFailed.
  long receive(char* buffer, size_t size) const;
  // Bytes sent, kWouldBlock or kSocketFailed; never raises a signal for a
  // peer that has closed.
  long send(const char* bytes, size_t size) const;
  // No more sending: the peer reads the end of the stream after what was
  // sent.
  void shutdownSending() const;
  void close();

 private:
  NativeSocket native_ = kNoSocket;
};

}  // namespace dmtevbus::simulator
