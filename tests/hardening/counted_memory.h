// One count over both allocation seams, the library's own (platform/memory.h)
// and cJSON's, so that a test can fail exactly one allocation wherever it is
// made and see that every block was given back.
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "platform/memory.h"

namespace dmtevbus::testing {

enum class AllocationSeam { kNone, kLibrary, kJson };

// Installs the counting hooks for its lifetime. Only the allocation numbered
// failAt (1 for the first since the last restart) fails; 0 fails none.
class CountedMemory {
 public:
  CountedMemory() {
    restart(0);
    live_ = 0;
    static constexpr platform::MemoryHooks kHooks = {allocateLibrary, resizeLibrary, release};
    platform::setMemoryHooks(&kHooks);
    cJSON_Hooks json = {allocateJson, release};
    cJSON_InitHooks(&json);
  }
  ~CountedMemory() {
    platform::setMemoryHooks(nullptr);
    cJSON_InitHooks(nullptr);
  }
  CountedMemory(const CountedMemory&) = delete;
  CountedMemory& operator=(const CountedMemory&) = delete;

  // Starts counting afresh; blocks already live stay counted.
  static void restart(int failAt) {
    failAt_ = failAt;
    made_ = 0;
    largest_ = 0;
    failedSeam_ = AllocationSeam::kNone;
  }

  static int made() { return made_; }
  static int live() { return live_; }
  static std::size_t largest() { return largest_; }
  // Where the failed allocation was asked for, kNone when none failed.
  static AllocationSeam failedSeam() { return failedSeam_; }

 private:
  static bool refuse(AllocationSeam seam, std::size_t size) {
    largest_ = std::max(largest_, size);
    if (++made_ != failAt_) {
      return false;
    }
    failedSeam_ = seam;
    return true;
  }
  static void* take(void* block) {
    if (block != nullptr) {
      ++live_;
    }
    return block;
  }
  static void* allocateLibrary(std::size_t size) {
    return refuse(AllocationSeam::kLibrary, size) ? nullptr : take(std::malloc(size));
  }
  static void* allocateJson(std::size_t size) {
    return refuse(AllocationSeam::kJson, size) ? nullptr : take(std::malloc(size));
  }
  static void* resizeLibrary(void* block, std::size_t size) {
    if (block == nullptr) {
      return allocateLibrary(size);
    }
    return refuse(AllocationSeam::kLibrary, size) ? nullptr : std::realloc(block, size);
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
  static inline std::size_t largest_ = 0;
  static inline AllocationSeam failedSeam_ = AllocationSeam::kNone;
};

}  // namespace dmtevbus::testing
