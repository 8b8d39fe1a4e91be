#include "discovery/winsock_users.h"

#include <atomic>

#include "platform/lock.h"
#include "platform/socket_library.h"

namespace dmtevbus {
namespace {

// Ready at load without any run-time call; never torn down, since an
// acquisition is always released before the call that made it returns.
platform::Lock usersLock;
uint32_t usersCountValue = 0;
bool libraryStarted = false;
// Written under the lock, read without it by every wait.
std::atomic<platform::WakeHandle> wakeHandle{platform::kInvalidWakeHandle};

}  // namespace

bool WinsockUsers::acquire() {
  platform::LockHolder holder(usersLock);
  if (usersCountValue > 0) {
    ++usersCountValue;
    return true;
  }
  if (!libraryStarted) {
    libraryStarted = platform::startSocketLibrary();
    if (!libraryStarted) {
      return false;
    }
  }
  if (wakeHandle.load() == platform::kInvalidWakeHandle) {
    const platform::WakeHandle created = platform::createWakeHandle();
    if (created == platform::kInvalidWakeHandle) {
      if (platform::cleanUpSocketLibrary()) {
        libraryStarted = false;
      }
      return false;
    }
    wakeHandle.store(created);
  }
  usersCountValue = 1;
  return true;
}

bool WinsockUsers::release() {
  platform::LockHolder holder(usersLock);
  if (usersCountValue == 0) {
    return false;
  }
  if (usersCountValue >= 2) {
    --usersCountValue;
    return true;
  }
  const platform::WakeHandle open = wakeHandle.load();
  if (open == platform::kInvalidWakeHandle) {
    return false;
  }
  // Invalid first, so that no wait can pick up a number the system reuses.
  wakeHandle.store(platform::kInvalidWakeHandle);
  platform::closeWakeHandle(open);
  if (libraryStarted && platform::cleanUpSocketLibrary()) {
    libraryStarted = false;
  }
  if (libraryStarted) {
    return false;
  }
  usersCountValue = 0;
  return true;
}

uint32_t WinsockUsers::usersCount() {
  platform::LockHolder holder(usersLock);
  return usersCountValue;
}

bool WinsockUsers::started() {
  platform::LockHolder holder(usersLock);
  return libraryStarted;
}

platform::WakeHandle WinsockUsers::wakeSocket() {
  return wakeHandle.load();
}

}  // namespace dmtevbus
