/*
 * Waits with Winsock select: the socket goes into the read and write sets only as asked, and
 * always into the exception set. The wake handle, when given, goes into the read and exception
 * sets. The outcome and readiness flags are then read back from the sets that select leaves. A
 * wake handle is an idle socket made through the socket gate, so tests can refuse it, and closing
 * it is what lets a waiting select see it.
 */
#include "platform/wait.h"

#include <winsock.h>

#include "platform/socket_gate.h"

namespace dmtevbus::platform {

// A stream socket that is never bound, connected or listened on: select
// reports it in no set until it is closed.
WakeHandle createWakeHandle() {
  if (!socketCallAllowed(SocketCall::kCreateWakeHandle)) {
    return kInvalidWakeHandle;
  }
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, 0);
  return handle == INVALID_SOCKET ? kInvalidWakeHandle : handle;
}

void closeWakeHandle(WakeHandle wake) {
  ::closesocket(wake);
}

WaitReport waitForSocket(const WaitRequest& request) {
  fd_set readSet;
  fd_set writeSet;
  fd_set exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  if (request.read) {
    FD_SET(request.socket, &readSet);
  }
  if (request.write) {
    FD_SET(request.socket, &writeSet);
  }
  // Always watched, so a request that asks for neither read nor write can still come back with
  // exceptional set.
  FD_SET(request.socket, &exceptSet);
  const bool watchWake = request.wake != kInvalidWakeHandle;
  if (watchWake) {
    FD_SET(request.wake, &readSet);
    FD_SET(request.wake, &exceptSet);
  }
  timeval limit{};
  timeval* limitGiven = nullptr;
  // A timeout of 1500 ms gives tv_sec 1 and tv_usec 500000; a negative one leaves the pointer
  // null, so select waits without limit.
  if (request.timeoutMs >= 0) {
    limit.tv_sec = request.timeoutMs / 1000;
    limit.tv_usec = (request.timeoutMs % 1000) * 1000;
    limitGiven = &limit;
  }

  WaitReport report;
  // The first argument is ignored by Winsock; the sets carry the sockets.
  const int ready = ::select(0, &readSet, &writeSet, &exceptSet, limitGiven);
  // On a select failure the report keeps its defaults: outcome kFailed and every flag false.
  if (ready == SOCKET_ERROR) {
    return report;
  }
  if (ready == 0) {
    report.outcome = WaitOutcome::kTimedOut;
    return report;
  }
  report.outcome = WaitOutcome::kReady;
  // Each flag counts only when it was asked for, since the socket sits in a set only if it was put
  // there.
  report.readable = request.read && FD_ISSET(request.socket, &readSet) != 0;
  report.writable = request.write && FD_ISSET(request.socket, &writeSet) != 0;
  report.exceptional = FD_ISSET(request.socket, &exceptSet) != 0;
  report.wakeSignalled = watchWake && (FD_ISSET(request.wake, &readSet) != 0 ||
                                       FD_ISSET(request.wake, &exceptSet) != 0);
  return report;
}

}  // namespace dmtevbus::platform
