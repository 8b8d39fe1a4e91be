// A lock created and deleted explicitly at run time, in the role a critical
// section plays on Windows (platform/lock.h holds the one ready at load).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace dmtevbus::platform {

struct CriticalSection {
#if defined(_WIN32)
  CRITICAL_SECTION handle;
#else
  pthread_mutex_t handle;
#endif
};

void initializeCriticalSection(CriticalSection& section);
void deleteCriticalSection(CriticalSection& section);
void enterCriticalSection(CriticalSection& section);
void leaveCriticalSection(CriticalSection& section);

}  // namespace dmtevbus::platform
