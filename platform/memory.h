// Every heap block the library takes goes through these three functions, so
// that tests can make any one allocation fail and count what is given back.
#pragma once

#include <cstddef>

namespace dmtevbus::platform {

void* allocateMemory(std::size_t size);
void* resizeMemory(void* block, std::size_t size);
void freeMemory(void* block);

struct MemoryHooks {
  void* (*allocate)(std::size_t size);
  void* (*resize)(void* block, std::size_t size);
  void (*release)(void* block);
};

// Test seam: replaces the allocator; nullptr restores malloc, realloc and free.
void setMemoryHooks(const MemoryHooks* hooks);

}  // namespace dmtevbus::platform
