/*
 * Counts and optionally fails allocations made through the library's hook table and through
 * cJSON's hooks, keeping every count in file-scope variables shared by both seams. Each allocation
 * or resize first passes through refuse, which numbers it and decides by the active rule. Only
 * blocks actually obtained raise the live count, and only non-null frees lower it. The constructor
 * resets the counts before it installs hooks, and the destructor restores the default allocators
 * for the seams it took over.
 */
#include "tests/support/memory/counted_memory.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>

#include "platform/memory.h"

namespace dmtevbus::testing {
namespace {

FailureRule activeRule;
int madeCount = 0;
int liveCount = 0;
std::size_t largestSize = 0;
AllocationSeam firstFailedSeam = AllocationSeam::kNone;

// Example: with at 3 and andLater false, only the third request fails; with andLater true, the
// third and every later one fail. The size is recorded and the request numbered even when it
// fails.
bool refuse(AllocationSeam seam, std::size_t size) {
  largestSize = std::max(largestSize, size);
  ++madeCount;
  const bool fails = activeRule.at != 0 && (madeCount == activeRule.at ||
                                            (activeRule.andLater && madeCount > activeRule.at));
  if (fails && firstFailedSeam == AllocationSeam::kNone) {
    firstFailedSeam = seam;
  }
  return fails;
}

// A null result from malloc is not counted as live.
void* take(void* block) {
  if (block != nullptr) {
    ++liveCount;
  }
  return block;
}

void* allocateLibrary(std::size_t size) {
  return refuse(AllocationSeam::kLibrary, size) ? nullptr : take(std::malloc(size));
}

void* allocateJson(std::size_t size) {
  return refuse(AllocationSeam::kJson, size) ? nullptr : take(std::malloc(size));
}

// A resize keeps the block's count: it is the same block, or none.
void* resizeLibrary(void* block, std::size_t size) {
  if (block == nullptr) {
    // A null block is a fresh allocation, so it counts as live like any other.
    return allocateLibrary(size);
  }
  // On refusal null comes back and the old block stays live and counted.
  return refuse(AllocationSeam::kLibrary, size) ? nullptr : std::realloc(block, size);
}

void release(void* block) {
  if (block != nullptr) {
    --liveCount;
    std::free(block);
  }
}

// kBoth covers both seams.
bool coversLibrary(Seams seams) {
  return seams != Seams::kJson;
}

bool coversJson(Seams seams) {
  return seams != Seams::kLibrary;
}

}  // namespace

CountedMemory::CountedMemory(Seams seams, FailureRule failureRule) : seams_(seams) {
  restart(failureRule);
  // The live count is zeroed here, not in restart, so a restart keeps counting blocks from before
  // it.
  liveCount = 0;
  if (coversLibrary(seams_)) {
    // static, so the address handed to setMemoryHooks stays valid after the constructor returns.
    static constexpr platform::MemoryHooks kHooks = {allocateLibrary, resizeLibrary, release};
    platform::setMemoryHooks(&kHooks);
  }
  if (coversJson(seams_)) {
    cJSON_Hooks hooks = {allocateJson, release};
    cJSON_InitHooks(&hooks);
  }
}

CountedMemory::~CountedMemory() {
  if (coversLibrary(seams_)) {
    platform::setMemoryHooks(nullptr);
  }
  if (coversJson(seams_)) {
    // Passing null makes cJSON go back to the standard malloc and free.
    cJSON_InitHooks(nullptr);
  }
}

void CountedMemory::restart(FailureRule failureRule) {
  activeRule = failureRule;
  madeCount = 0;
  largestSize = 0;
  firstFailedSeam = AllocationSeam::kNone;
}

int CountedMemory::made() {
  return madeCount;
}

int CountedMemory::live() {
  return liveCount;
}

std::size_t CountedMemory::largest() {
  return largestSize;
}

AllocationSeam CountedMemory::failedSeam() {
  return firstFailedSeam;
}

}  // namespace dmtevbus::testing
