// What the shared socket code asks of each system; posix/native.cpp and
// win32/native.cpp implement it, and each folder's system_headers.h brings
// the system's socket declarations (sockaddr_in, bind, getsockname) under
// the same names. Only the files of this folder include it.
#pragma once

#include <cstddef>
#include <system_error>

#include "system_headers.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::sockets::native {

// How many sockets a poll watches without taking the heap.
constexpr std::size_t kFewSockets = 4;

inline SystemSocket systemSocket(NativeSocket socket) {
  return static_cast<SystemSocket>(socket);
}

// Starts the socket library once for the process (Winsock); it stays up
// until the process ends, whatever the library under test starts and
// cleans up. False when it cannot start.
bool startOnce();
// A socket that child processes do not inherit; kNoSocket on failure.
NativeSocket open(int type, int protocol);
bool setMode(NativeSocket socket, Mode mode);
void close(NativeSocket socket);
void setLastError(int code);
// The category of lastError()'s codes, equal to the errno conditions.
const std::error_category& errorCategory();
// Whether the last error means "not now": the call would block or a signal
// interrupted it.
bool wouldBlockNow();
// reuse as Socket::bindStream takes it, set before the bind.
void claimAddress(NativeSocket socket, bool reuse);
// Accepts in the mode asked; kNoSocket when none waits or it failed.
NativeSocket accept(NativeSocket listener, sockaddr_in& peer, Mode mode);
// What recv and send return, or -1 for an error; send raises no signal.
long receive(NativeSocket socket, char* buffer, std::size_t size, bool dontWait);
long send(NativeSocket socket, const char* bytes, std::size_t size);
void shutdownSending(NativeSocket socket);
void shutdownBoth(NativeSocket socket);

}  // namespace dmtevbus::sockets::native
