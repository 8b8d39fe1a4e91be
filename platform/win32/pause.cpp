/*
 * Blocks the calling thread for the given milliseconds through Win32 Sleep.
 */
#include "platform/pause.h"

#include <windows.h>

namespace dmtevbus::platform {

void systemPauseMs(uint32_t ms) {
  Sleep(ms);
}

}  // namespace dmtevbus::platform
