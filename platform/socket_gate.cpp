/*
 * Holds an atomic gate pointer, empty by default; socketCallAllowed lets every call through while
 * no gate is set.
 */
#include "platform/socket_gate.h"

#include <atomic>

namespace dmtevbus::platform {
namespace {

std::atomic<bool (*)(SocketCall)> activeGate{nullptr};

}  // namespace

void setSocketCallGate(bool (*gate)(SocketCall call)) {
  activeGate.store(gate);
}

bool socketCallAllowed(SocketCall call) {
  bool (*gate)(SocketCall) = activeGate.load();
  return gate == nullptr || gate(call);
}

}  // namespace dmtevbus::platform
