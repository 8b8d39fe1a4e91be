/*
 * Gives a wrapping millisecond tick from CLOCK_MONOTONIC through a source pointer that tests can
 * replace.
 */
#include <ctime>

#include "platform/tick.h"

namespace dmtevbus::platform {
namespace {

uint32_t monotonicTick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Truncation wraps the count every 2^32 ms, about 49.7 days, so callers take differences in
  // wrapping arithmetic.
  return static_cast<uint32_t>(ms);
}

uint32_t (*tickSource)() = monotonicTick;

}  // namespace

uint32_t tickCountMs() {
  return tickSource();
}

void setTickSource(uint32_t (*source)()) {
  tickSource = source ? source : monotonicTick;
}

}  // namespace dmtevbus::platform
