/*
 * Sends every pause through an atomic function pointer, starting as the system pause, which tests
 * can swap or restore.
 */
#include "platform/pause.h"

#include <atomic>

namespace dmtevbus::platform {
namespace {

std::atomic<void (*)(uint32_t)> activePause{systemPauseMs};

}  // namespace

void pauseMs(uint32_t ms) {
  activePause.load()(ms);
}

void setPause(void (*pause)(uint32_t ms)) {
  activePause.store(pause != nullptr ? pause : systemPauseMs);
}

}  // namespace dmtevbus::platform
