#include "platform/socket_library.h"

#include "platform/socket_gate.h"

namespace dmtevbus::platform {

// POSIX sockets need no start-up; the answers still go through the gate so
// that the logic above can be tested on its failure paths.
bool startSocketLibrary() {
  return socketCallAllowed(SocketCall::kStartUp);
}

bool cleanUpSocketLibrary() {
  return socketCallAllowed(SocketCall::kCleanUp);
}

}  // namespace dmtevbus::platform
