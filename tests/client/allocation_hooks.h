// Allocation seams for the client tests: cJSON's allocator and the library's
// own, each made to fail on a chosen allocation while counting what is live.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdlib>

#include "platform/memory.h"

namespace dmtevbus::testing {

// Counts cJSON's allocations; the one numbered failAt (1 for the first) and
// every later one fail, 0 means none fails. Restores cJSON's allocator when
// it goes out of scope.
class CJsonAllocations {
 public:
  explicit CJsonAllocations(int failAt = 0) {
    failAt_ = failAt;
    made_ = 0;
    live_ = 0;
    cJSON_Hooks hooks = {allocate, release};
    cJSON_InitHooks(&hooks);
  }
  ~CJsonAllocations() { cJSON_InitHooks(nullptr); }
  CJsonAllocations(const CJsonAllocations&) = delete;
  CJsonAllocations& operator=(const CJsonAllocations&) = delete;

  int made() const { return made_; }
  int live() const { return live_; }

 private:
  static void* allocate(std::size_t size) {
    ++made_;
    if (failAt_ != 0 && made_ >= failAt_) {
      return nullptr;
    }
    void* block = std::malloc(size);
    if (block != nullptr) {
      ++live_;
    }
    return block;
  }
  static void release(void* block) {
    if (block != nullptr) {
      --live_;
      std::free(block);
    }
  }

  static inline int failAt_ = 0;
  static inline int made_ = 0;
  static inline int live_ = 0;
};

// Makes every allocation and resize through platform/memory.h fail until it
// goes out of scope.
class FailingLibraryMemory {
 public:
  FailingLibraryMemory() {
    static constexpr platform::MemoryHooks kFailing = {
        [](std::size_t) -> void* { return nullptr; },
        [](void*, std::size_t) -> void* { return nullptr; }, [](void* block) { std::free(block); }};
    platform::setMemoryHooks(&kFailing);
  }
  ~FailingLibraryMemory() { platform::setMemoryHooks(nullptr); }
  FailingLibraryMemory(const FailingLibraryMemory&) = delete;
  FailingLibraryMemory& operator=(const FailingLibraryMemory&) = delete;
};

}  // namespace dmtevbus::testing
