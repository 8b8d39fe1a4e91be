/*
 * Forwards every allocation, resize and release to a replaceable table of hooks that starts as
 * malloc, realloc and free.
 */
#include "platform/memory.h"

#include <cstdlib>

namespace dmtevbus::platform {
namespace {

void* defaultAllocate(std::size_t size) {
  return std::malloc(size);
}
void* defaultResize(void* block, std::size_t size) {
  return std::realloc(block, size);
}
void defaultRelease(void* block) {
  std::free(block);
}

constexpr MemoryHooks kDefaultHooks = {defaultAllocate, defaultResize, defaultRelease};
MemoryHooks activeHooks = kDefaultHooks;

}  // namespace

void* allocateMemory(std::size_t size) {
  return activeHooks.allocate(size);
}
void* resizeMemory(void* block, std::size_t size) {
  return activeHooks.resize(block, size);
}
void freeMemory(void* block) {
  activeHooks.release(block);
}

void setMemoryHooks(const MemoryHooks* hooks) {
  // Copies the table by value, so the caller's struct need not outlive the call; nullptr puts the
  // defaults back.
  activeHooks = hooks ? *hooks : kDefaultHooks;
}

}  // namespace dmtevbus::platform
