// A process-wide lock that is ready at load without any run-time call, in the
// role a critical section plays on Windows.
#pragma once

#include <mutex>

namespace dmtevbus::platform {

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
