#include "platform/critical_section.h"

namespace dmtevbus::platform {

void initializeCriticalSection(CriticalSection& section) {
  // Recursive, as a critical section may be entered again by its owner.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section.handle, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void deleteCriticalSection(CriticalSection& section) {
  pthread_mutex_destroy(&section.handle);
}
void enterCriticalSection(CriticalSection& section) {
  pthread_mutex_lock(&section.handle);
}
void leaveCriticalSection(CriticalSection& section) {
  pthread_mutex_unlock(&section.handle);
}

}  // namespace dmtevbus::platform
