#include "platform/wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/socket_gate.h"

namespace dmtevbus::platform {

// poll reports an unconnected TCP socket as hung up, so the wake handle is an
// eventfd: it stays quiet until something writes to it.
WakeHandle createWakeHandle() {
  if (!socketCallAllowed(SocketCall::kCreateWakeHandle)) {
    return kInvalidWakeHandle;
  }
  const int handle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return handle < 0 ? kInvalidWakeHandle : handle;
}

void closeWakeHandle(WakeHandle wake) {
  ::close(wake);
}

WaitReport waitForSocket(const WaitRequest& request) {
  pollfd watched[2] = {};
  nfds_t count = 1;
  watched[0].fd = request.socket;
  watched[0].events =
      static_cast<short>(POLLPRI | (request.read ? POLLIN : 0) | (request.write ? POLLOUT : 0));
  if (request.wake != kInvalidWakeHandle) {
    watched[1].fd = request.wake;
    watched[1].events = POLLIN | POLLPRI;
    count = 2;
  }
  const int timeout = request.timeoutMs < 0 ? -1 : request.timeoutMs;

  WaitReport report;
  const int ready = ::poll(watched, count, timeout);
  if (ready < 0) {
    return report;
  }
  if (ready == 0) {
    report.outcome = WaitOutcome::kTimedOut;
    return report;
  }
  report.outcome = WaitOutcome::kReady;
  // As select does: a socket with an error or a hang-up can be read or
  // written without blocking, the call then telling what went wrong.
  const short own = watched[0].revents;
  report.readable = request.read && (own & (POLLIN | POLLHUP | POLLERR)) != 0;
  report.writable = request.write && (own & (POLLOUT | POLLERR)) != 0;
  report.exceptional = (own & (POLLPRI | POLLERR | POLLNVAL)) != 0;
  report.wakeSignalled = count == 2 && watched[1].revents != 0;
  return report;
}

}  // namespace dmtevbus::platform
