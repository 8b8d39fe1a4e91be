/*
 * Routes libcurl's global start-up, clean-up and handle creation through a replaceable hook table,
 * with the two global calls taken under one lock.
 */
#include "client/curl_library.h"

#include "platform/lock.h"

namespace dmtevbus {
namespace {

constexpr CurlLibraryHooks kDefaultHooks = {curl_global_init, curl_global_cleanup, curl_easy_init};
CurlLibraryHooks activeHooks = kDefaultHooks;

// Ready at load, before any code runs.
platform::Lock curlLibraryLock;

}  // namespace

CURLcode startCurlLibrary() {
  platform::LockHolder holder(curlLibraryLock);
  return activeHooks.globalInit(CURL_GLOBAL_ALL);
}

void stopCurlLibrary() {
  platform::LockHolder holder(curlLibraryLock);
  activeHooks.globalCleanup();
}

CURL* createEasyHandle() {
  // Taken without the lock; only the two global calls hold it.
  return activeHooks.easyInit();
}

void setCurlLibraryHooks(const CurlLibraryHooks* hooks) {
  // The table is copied, so the caller's hooks need not outlive this call.
  activeHooks = hooks ? *hooks : kDefaultHooks;
}

}  // namespace dmtevbus
