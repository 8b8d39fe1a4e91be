// One wait over a socket and the wake handle, in the role select plays on
// Windows.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace dmtevbus::platform {

// A handle that a wait watches besides its own socket. It is never reported
// ready unless something signals it.
using WakeHandle = SocketHandle;
constexpr WakeHandle kInvalidWakeHandle = kInvalidSocket;

WakeHandle createWakeHandle();
void closeWakeHandle(WakeHandle wake);

struct WaitRequest {
  SocketHandle socket = kInvalidSocket;
  bool read = false;   // watch the socket for reading
  bool write = false;  // watch the socket for writing
  // Watched for any readiness unless kInvalidWakeHandle.
  WakeHandle wake = kInvalidWakeHandle;
  int32_t timeoutMs = 0;  // negative: no limit
};

enum class WaitOutcome { kReady, kTimedOut, kFailed };

struct WaitReport {
  WaitOutcome outcome = WaitOutcome::kFailed;
  bool readable = false;     // only when read was asked
  bool writable = false;     // only when write was asked
  bool exceptional = false;  // an error or urgent data on the socket
  bool wakeSignalled = false;
};

WaitReport waitForSocket(const WaitRequest& request);

}  // namespace dmtevbus::platform
