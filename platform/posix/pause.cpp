#include "platform/pause.h"

#include <cerrno>
#include <ctime>

namespace dmtevbus::platform {

void systemPauseMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  // A signal handled on this thread cuts the sleep short; the rest is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace dmtevbus::platform
