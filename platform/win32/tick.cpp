/*
 * Gives a millisecond tick from GetTickCount, or from a source tests install instead; installing
 * null restores the system tick.
 */
#include "platform/tick.h"

#include <windows.h>

namespace dmtevbus::platform {
namespace {

uint32_t systemTick() {
  return GetTickCount();
}

uint32_t (*tickSource)() = systemTick;

}  // namespace

uint32_t tickCountMs() {
  return tickSource();
}

void setTickSource(uint32_t (*source)()) {
  tickSource = source ? source : systemTick;
}

}  // namespace dmtevbus::platform
