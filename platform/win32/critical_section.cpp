/*
 * Thin wrappers that pass a CriticalSection's embedded handle to the Win32 critical-section calls;
 * a section must be initialized before any enter, and deleted only once no thread holds it.
 */
#include "platform/critical_section.h"

namespace dmtevbus::platform {

void initializeCriticalSection(CriticalSection& section) {
  InitializeCriticalSection(&section.handle);
}
void deleteCriticalSection(CriticalSection& section) {
  DeleteCriticalSection(&section.handle);
}
void enterCriticalSection(CriticalSection& section) {
  EnterCriticalSection(&section.handle);
}
void leaveCriticalSection(CriticalSection& section) {
  LeaveCriticalSection(&section.handle);
}

}  // namespace dmtevbus::platform
