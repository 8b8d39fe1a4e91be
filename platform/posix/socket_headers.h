// The POSIX socket declarations that platform/sockets.cpp uses, and what
// it asks of errno.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace dmtevbus::platform {

// Whether a connection attempt that did not finish at once goes on in the
// background: one that would block, or one a signal interrupted.
inline bool connectGoesOn() {
  return errno == EINPROGRESS || errno == EINTR;
}

}  // namespace dmtevbus::platform
