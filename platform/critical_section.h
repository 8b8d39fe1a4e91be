// A lock created and deleted explicitly at run time, in the role a critical
// section plays on Windows (platform/lock.h holds the one ready at load).
#pragma once

#include <pthread.h>

namespace dmtevbus::platform {

struct CriticalSection {
  pthread_mutex_t handle;
};

void initializeCriticalSection(CriticalSection& section);
void deleteCriticalSection(CriticalSection& section);
void enterCriticalSection(CriticalSection& section);
void leaveCriticalSection(CriticalSection& section);

}  // namespace dmtevbus::platform
