/*
 * Answers the socket-option questions on Windows by reading the handle's inherit flag and the
 * socket's TCP_NODELAY option.
 */
#include <windows.h>
#include <winsock2.h>

#include "tests/tools/sockets/options.h"

namespace dmtevbus::sockets::test {

bool inheritedByChildren(NativeSocket socket) {
  DWORD flags = 0;
  // A failed GetHandleInformation counts as inherited, so an unusable handle fails the tests.
  return !::GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags) ||
         (flags & HANDLE_FLAG_INHERIT) != 0;
}

bool sendsAtOnce(NativeSocket socket) {
  BOOL on = FALSE;
  int length = sizeof on;
  return ::getsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<char*>(&on), &length) == 0 &&
         on != FALSE;
}

}  // namespace dmtevbus::sockets::test
