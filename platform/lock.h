// A process-wide lock that is ready at load without any run-time call, in the
// role a critical section plays on Windows.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace dmtevbus::platform {

#if defined(_WIN32)
// A critical section, created by the module's static initialisation before
// its entry point runs and deleted at unload.
class Lock {
 public:
  Lock() noexcept { InitializeCriticalSection(&section_); }
  ~Lock() { DeleteCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void enter() { EnterCriticalSection(&section_); }
  void leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};
#else
class Lock {
 public:
  constexpr Lock() noexcept = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
#endif

// Holds a Lock for the lifetime of a scope.
class LockHolder {
 public:
  explicit LockHolder(Lock& lock) : lock_(lock) { lock_.enter(); }
  ~LockHolder() { lock_.leave(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  Lock& lock_;
};

}  // namespace dmtevbus::platform
