// A millisecond tick counter that wraps at 32 bits, in the role GetTickCount
// plays on Windows. Differences are taken in wrapping arithmetic.
#pragma once

#include <cstdint>

namespace dmtevbus::platform {

uint32_t tickCountMs();

// Test seam: replaces the clock; nullptr restores the monotonic clock.
void setTickSource(uint32_t (*source)());

}  // namespace dmtevbus::platform
