// Ends a wait from another thread: a datagram socket that sends to itself,
// watched beside the sockets a thread waits on. What is posted and not
// taken keeps it readable, so a stop posted once wakes every wait from then
// on; a server loop that takes what is posted can use it for commands.
#pragma once

#include "tools/sockets/socket.h"

namespace dmtevbus::sockets {

class WakeUp {
 public:
  // Throws std::system_error.
  WakeUp();

  // Safe from any thread, and more than once; a full queue is posted
  // already.
  void post(char command = 0) const;
  // The next posted command; false when none is waiting.
  bool take(char& command) const;
  // What the waits watch.
  NativeSocket watched() const { return socket_.native(); }

 private:
  Socket socket_;
};

}  // namespace dmtevbus::sockets
