/*
 * Routes host look-ups through an atomically swappable function pointer, which starts as the
 * system look-up, so tests can replace it while other threads call it.
 */
#include "platform/host_lookup.h"

#include <atomic>

namespace dmtevbus::platform {
namespace {

std::atomic<bool (*)(const char*, uint32_t*)> activeLookUp{systemLookUpHostAddress};

}  // namespace

bool lookUpHostAddress(const char* name, uint32_t* addressOut) {
  return activeLookUp.load()(name, addressOut);
}

void setHostLookup(bool (*lookUp)(const char* name, uint32_t* addressOut)) {
  activeLookUp.store(lookUp != nullptr ? lookUp : systemLookUpHostAddress);
}

}  // namespace dmtevbus::platform
