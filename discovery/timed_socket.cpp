/*
 * Implements TimedSocket, a non-blocking stream socket whose waits all go through
 * platform::waitForSocket together with the shared WinsockUsers wake handle. sendAll and
 * receiveAll loop until the count is moved or the call's time-out passes. receiveAll also applies
 * the byte budget and deadline set by limitReceiving. readLine and finish both read through
 * receiveAll, so they obey the same limits. Once the handle is closed, every operation returns
 * false or 0 at its isOpen check.
 */
#include "discovery/timed_socket.h"

#include <cstring>

#include "discovery/winsock_users.h"
#include "platform/byte_order.h"
#include "platform/host_lookup.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace dmtevbus {

TimedSocket::TimedSocket() {
  const platform::SocketHandle created = platform::openStreamSocket();
  if (created == platform::kInvalidSocket) {
    return;
  }
  handle_ = created;
  // Closing here leaves the object unopened, so every later call fails at its isOpen check instead
  // of working on a blocking socket.
  if (!platform::setNonBlocking(handle_)) {
    close();
  }
}

TimedSocket::~TimedSocket() {
  close();
}

void TimedSocket::close() {
  if (isOpen()) {
    platform::closeSocket(handle_);
    handle_ = platform::kInvalidSocket;
  }
}

bool TimedSocket::waitFor(bool read, int32_t timeoutMs) {
  if (!isOpen()) {
    return false;
  }
  platform::WaitRequest request;
  request.socket = handle_;
  request.read = read;
  request.write = !read;
  request.wake = WinsockUsers::wakeSocket();
  request.timeoutMs = timeoutMs;
  const platform::WaitReport report = platform::waitForSocket(request);
  // A signalled wake counts as failure even when the socket is also ready, so the wait ends with
  // false.
  if (report.outcome != platform::WaitOutcome::kReady || report.wakeSignalled) {
    return false;
  }
  return read ? report.readable : report.writable;
}

bool TimedSocket::waitReadable(int32_t timeoutMs) {
  return waitFor(true, timeoutMs);
}

bool TimedSocket::waitWritable(int32_t timeoutMs) {
  return waitFor(false, timeoutMs);
}

bool TimedSocket::connectWithin(uint32_t address, uint16_t port, int32_t timeoutMs) {
  // Neither 0 nor the marker of a name that did not resolve is a peer: no
  // attempt, rather than relying on the system to refuse a connect to
  // 255.255.255.255.
  if (!isOpen() || address == 0 || address == platform::kNoAddress) {
    return false;
  }
  switch (platform::connectSocket(handle_, platform::hostToNetwork32(address),
                                  platform::hostToNetwork16(port))) {
    case platform::ConnectOutcome::kConnected:
      return true;
    case platform::ConnectOutcome::kInProgress:
      // A refused attempt can also be reported writable: only a socket
      // without a pending error is connected.
      if (waitWritable(timeoutMs) && platform::pendingSocketError(handle_) == 0) {
        return true;
      }
      // After this close, later sendText, readLine and finish calls on the object return at once.
      close();
      return false;
    case platform::ConnectOutcome::kFailed:
      break;
  }
  return false;
}

namespace {

// Time left of a time-out that began at start; negative once it has passed,
// -1 for no limit.
int32_t remainingMs(uint32_t start, int32_t timeoutMs) {
  if (timeoutMs < 0) {
    return -1;
  }
  // Unsigned arithmetic keeps this right across tick wraparound: start 0xFFFFFF00 with timeout 512
  // gives end 0x100, and at tick 0x80 the difference is 128 ms left.
  const uint32_t end = start + static_cast<uint32_t>(timeoutMs);
  return static_cast<int32_t>(end - platform::tickCountMs());
}

}  // namespace

int32_t TimedSocket::sendAll(const void* bytes, int32_t length, int32_t timeoutMs) {
  if (!isOpen()) {
    return 0;
  }
  const uint32_t start = platform::tickCountMs();
  const auto* from = static_cast<const unsigned char*>(bytes);
  int32_t sent = 0;
  while (sent < length) {
    const int32_t remaining = remainingMs(start, timeoutMs);
    // remaining is -1 only when there is no limit, so this check applies to limited calls alone; a
    // remaining of 0 still polls once.
    if (timeoutMs >= 0 && remaining < 0) {
      break;
    }
    if (!waitWritable(remaining)) {
      break;
    }
    const int32_t moved = platform::sendBytes(handle_, from + sent, length - sent);
    if (moved <= 0) {
      break;
    }
    sent += moved;
  }
  return sent;
}

int32_t TimedSocket::receiveAll(void* buffer, int32_t length, int32_t timeoutMs) {
  if (!isOpen()) {
    return 0;
  }
  const uint32_t start = platform::tickCountMs();
  // The budget clips the request up front; with no bytes left the loop never runs and 0 is
  // returned, which readLine and finish take as the end.
  if (receiveLimited_ && length > receiveBytesLeft_) {
    length = receiveBytesLeft_;
  }
  auto* to = static_cast<unsigned char*>(buffer);
  int32_t received = 0;
  while (received < length) {
    int32_t remaining = remainingMs(start, timeoutMs);
    if (timeoutMs >= 0 && remaining < 0) {
      break;
    }
    if (receiveLimited_) {
      // The deadline replaces the call's time-out when it is sooner or the call has none: a call
      // with 60000 ms left and 500 ms to the deadline waits at most 500 ms.
      const auto untilDeadline = static_cast<int32_t>(receiveDeadline_ - platform::tickCountMs());
      if (untilDeadline < 0) {
        break;
      }
      if (timeoutMs < 0 || untilDeadline < remaining) {
        remaining = untilDeadline;
      }
    }
    if (!waitReadable(remaining)) {
      break;
    }
    const int32_t moved = platform::receiveBytes(handle_, to + received, length - received);
    if (moved <= 0) {
      break;
    }
    received += moved;
  }
  if (receiveLimited_) {
    // Only bytes actually received leave the budget, so a short read keeps the rest for later
    // calls.
    receiveBytesLeft_ -= received;
  }
  return received;
}

void TimedSocket::limitReceiving(int32_t byteLimit, int32_t timeoutMs) {
  receiveLimited_ = true;
  receiveBytesLeft_ = byteLimit > 0 ? byteLimit : 0;
  // A non-positive timeout puts the deadline at the current tick, so later receives get no wait
  // beyond it.
  receiveDeadline_ = platform::tickCountMs() + static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : 0);
}

bool TimedSocket::sendText(const char* text, int32_t timeoutMs) {
  if (text == nullptr) {
    return false;
  }
  const auto length = static_cast<int32_t>(std::strlen(text));
  return sendAll(text, length, timeoutMs) == length;
}

bool TimedSocket::readLine(char* buffer, int32_t size, int32_t timeoutMs) {
  if (buffer == nullptr || size <= 0) {
    return false;
  }
  int32_t stored = 0;
  // Room for size - 2 characters and the NUL: reaching size - 1 means the
  // line is too long, whatever comes next.
  while (stored < size - 1) {
    char byte = 0;
    if (receiveAll(&byte, 1, timeoutMs) != 1) {
      return false;
    }
    if (byte == '\n') {
      buffer[stored] = '\0';
      return true;
    }
    // Carriage returns are dropped anywhere in the line and do not count toward the size.
    if (byte != '\r') {
      buffer[stored++] = byte;
    }
  }
  // With size 1024, 1023 kept characters without a line feed end here with false, which also ends
  // the caller's line loop.
  return false;
}

void TimedSocket::finish() {
  if (!isOpen()) {
    return;
  }
  char discarded = 0;
  // Each byte waits up to kDrainByteTimeoutMs, but the receiving limit in receiveAll can end the
  // drain sooner.
  while (receiveAll(&discarded, 1, kDrainByteTimeoutMs) == 1) {
  }
  close();
}

}  // namespace dmtevbus
