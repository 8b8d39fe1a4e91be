// A non-blocking IPv4 TCP client socket whose every operation is bounded by
// a time-out in milliseconds (negative: no limit). Used only while the
// caller holds a WinsockUsers acquisition, so that the wake handle exists.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace dmtevbus {

// How long finish waits for each further byte before it gives up.
constexpr int32_t kDrainByteTimeoutMs = 60000;

class TimedSocket {
 public:
  // Creates the socket; on failure the object holds no handle.
  TimedSocket();
  ~TimedSocket();
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  // address in host byte order. 0 and platform::kNoAddress are refused
  // without an attempt. A refused or unfinished attempt closes the handle;
  // any other immediate failure leaves it open and unconnected.
  bool connectWithin(uint32_t address, uint16_t port, int32_t timeoutMs);

  // The time-out bounds the whole call; the result is the count moved.
  int32_t sendAll(const void* bytes, int32_t length, int32_t timeoutMs);
  int32_t receiveAll(void* buffer, int32_t length, int32_t timeoutMs);

  // True when the whole text, without its NUL, was sent.
  bool sendText(const char* text, int32_t timeoutMs);

  // Reads one byte at a time up to a line feed, dropping carriage returns;
  // the time-out applies to each byte. True when a line of at most size - 2
  // characters is in the buffer, NUL-terminated.
  bool readLine(char* buffer, int32_t size, int32_t timeoutMs);

  bool waitReadable(int32_t timeoutMs);
  bool waitWritable(int32_t timeoutMs);

  // Bounds everything this socket receives from now on, whatever the
  // time-out of each call: at most byteLimit bytes in all, and nothing once
  // timeoutMs have passed.
  void limitReceiving(int32_t byteLimit, int32_t timeoutMs);

  // Discards what arrives until the peer closes or stays silent for
  // kDrainByteTimeoutMs (or the receiving limit is reached), then closes.
  void finish();
  void close();

  bool isOpen() const { return handle_ != platform::kInvalidSocket; }

 private:
  bool waitFor(bool read, int32_t timeoutMs);

  platform::SocketHandle handle_ = platform::kInvalidSocket;
  bool receiveLimited_ = false;
  int32_t receiveBytesLeft_ = 0;
  uint32_t receiveDeadline_ = 0;  // tick count
};

}  // namespace dmtevbus
