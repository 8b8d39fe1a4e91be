// What each system tells of a socket's options, for the tests that check
// that the layer sets them on every socket it makes.
#pragma once

#include "tools/sockets/socket.h"

namespace dmtevbus::sockets::test {

// Whether a child process started now would inherit the socket.
bool inheritedByChildren(NativeSocket socket);
// Whether the socket sends small writes at once (TCP_NODELAY).
bool sendsAtOnce(NativeSocket socket);

}  // namespace dmtevbus::sockets::test
