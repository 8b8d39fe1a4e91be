/*
 * Ends every wait on the stop: condition-variable sleeps through the notify, socket waits through
 * the wake-up.
 */
#include "tools/simulator/net/shutdown.h"

namespace dmtevbus::simulator {

void Shutdown::begin() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, so a sleepFor cannot miss the notify between checking the flag and
    // starting to wait.
    begun_ = true;
  }
  changed_.notify_all();
  wakeUp_.post();
}

bool Shutdown::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> hold(mutex_);
  return !changed_.wait_for(hold, duration, [this] { return begun_.load(); });
}

}  // namespace dmtevbus::simulator
