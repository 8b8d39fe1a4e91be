// libcurl's library-global start-up and clean-up, made under one process-wide
// lock because libcurl does not guard them itself.
#pragma once

#include <curl/curl.h>

namespace dmtevbus {

CURLcode startCurlLibrary();
void stopCurlLibrary();
CURL* createEasyHandle();

// Test seam: replaces the three libcurl calls above; nullptr restores them.
struct CurlLibraryHooks {
  CURLcode (*globalInit)(long flags);
  void (*globalCleanup)();
  CURL* (*easyInit)();
};
void setCurlLibraryHooks(const CurlLibraryHooks* hooks);

}  // namespace dmtevbus
