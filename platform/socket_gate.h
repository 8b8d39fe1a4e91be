// Test seam for the socket layer: a gate asked before each call that can
// fail for reasons a test cannot otherwise bring about.
#pragma once

namespace dmtevbus::platform {

enum class SocketCall {
  kStartUp,           // startSocketLibrary
  kCleanUp,           // cleanUpSocketLibrary
  kCreateWakeHandle,  // createWakeHandle
  kOpenSocket,        // openStreamSocket
  kConnect,           // connectSocket (which then reports kFailed)
};

// The gate is asked before each of these calls is made; when it answers
// false, the call fails without being made. nullptr removes the gate.
void setSocketCallGate(bool (*gate)(SocketCall call));

// For the implementations: whether the call may go ahead.
bool socketCallAllowed(SocketCall call);

}  // namespace dmtevbus::platform
