/*
 * Wraps a datagram socket that sends to itself: post sends one byte, and take reads one back
 * without blocking, answering false when none waits.
 */
#include "tools/sockets/wake_up.h"

namespace dmtevbus::sockets {

WakeUp::WakeUp() : socket_(Socket::datagramToSelf()) {
  if (!socket_.valid()) {
    throw lastErrorAs("cannot create a wake-up socket");
  }
}

void WakeUp::post(char command) const {
  socket_.send(&command, 1);
}

bool WakeUp::take(char& command) const {
  return socket_.receive(&command, 1, true) == 1;
}

}  // namespace dmtevbus::sockets
