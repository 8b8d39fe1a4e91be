// The process-wide count of the socket library's users. The first user
// starts the library and opens the wake handle that every TimedSocket wait
// watches; the last one closes it and cleans the library up.
#pragma once

#include <cstdint>

#include "platform/wait.h"

namespace dmtevbus {

class WinsockUsers {
 public:
  // True when the caller is now a registered user.
  static bool acquire();
  // True when one registration was removed.
  static bool release();

  // Read access for tests and for the waits.
  static uint32_t usersCount();
  static bool started();
  static platform::WakeHandle wakeSocket();

  WinsockUsers() = delete;
};

// One acquisition for a scope: a locator query, and a name look-up, which
// Windows refuses before the library is started.
class WinsockUse {
 public:
  WinsockUse() : held_(WinsockUsers::acquire()) {}
  ~WinsockUse() {
    if (held_) {
      WinsockUsers::release();
    }
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;

  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace dmtevbus
