/*
 * Answers the socket-option questions on POSIX by reading the descriptor's close-on-exec flag and
 * the socket's TCP_NODELAY option.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "tests/tools/sockets/options.h"

namespace dmtevbus::sockets::test {

bool inheritedByChildren(NativeSocket socket) {
  const int flags = ::fcntl(static_cast<int>(socket), F_GETFD);
  // A failed F_GETFD counts as inherited, so an unusable descriptor fails the tests' expectation
  // of false.
  return flags < 0 || (flags & FD_CLOEXEC) == 0;
}

bool sendsAtOnce(NativeSocket socket) {
  int on = 0;
  socklen_t length = sizeof on;
  // A failed getsockopt counts as not sending at once.
  return ::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 &&
         on != 0;
}

}  // namespace dmtevbus::sockets::test
