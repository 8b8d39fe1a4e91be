// A pause of the calling thread, in the role Sleep plays on Windows: the
// wait between a failed firmware download and the next one.
#pragma once

#include <cstdint>

namespace dmtevbus::platform {

void pauseMs(uint32_t ms);

// Test seam: replaces the pause (a test records the waits instead of
// sitting through them); nullptr restores the system's.
void setPause(void (*pause)(uint32_t ms));

// For the implementations: the system's own pause, which pauseMs calls
// unless a test replaced it.
void systemPauseMs(uint32_t ms);

}  // namespace dmtevbus::platform
