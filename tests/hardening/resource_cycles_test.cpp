// Many create-request-delete cycles through the shared library leave the
// process's open descriptors and resident memory where they were.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include "dmTEVBus.h"
#include "tests/hardening/hardening_target.h"

namespace dmtevbus::testing {
namespace {

constexpr int kCycles = 10000;
constexpr int kWarmUpCycles = 200;
// Room for the allocator's own bookkeeping; a leak of one easy handle, one
// reply block or one socket buffer per cycle is far above it.
constexpr long kResidentSlackBytes = 8L << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeaningful = false;  // the sanitizer holds freed blocks back
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

int openDescriptors() {
  int count = 0;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) {
    return -1;
  }
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  ::closedir(directory);
  return count - 1;  // the directory being read
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The fixtures close their side of a connection a moment after the adapter
// closes its own: wait (generously) until the count comes down to target.
int settledDescriptors(int target) {
  int count = openDescriptors();
  for (int tries = 0; tries < 500 && count > target; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = openDescriptors();
  }
  return count;
}

// The count once it has stopped moving.
int steadyDescriptors() {
  int previous = openDescriptors();
  for (int tries = 0; tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int count = openDescriptors();
    if (count == previous) {
      break;
    }
    previous = count;
  }
  return previous;
}

TEST(ResourceCycles, TenThousandCyclesLeaveDescriptorsAndMemoryAsTheyWere) {
  HardeningTarget target;
  target.answer(200, "42");
  const auto run = [&target](int cycles) {
    for (int i = 0; i < cycles; ++i) {
      ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0) << "cycle " << i;
      uint32_t value = 0;
      ASSERT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 1), 0) << "cycle " << i;
      ASSERT_EQ(value, 42u);
      ASSERT_EQ(dmTEVBusDeleteInstance(), 0);
    }
  };
  run(kWarmUpCycles);
  const int descriptorsBefore = steadyDescriptors();
  const long residentBefore = residentBytes();

  run(kCycles);
  const int descriptorsAfter = settledDescriptors(descriptorsBefore);
  const long residentAfter = residentBytes();

  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  if (kResidentMemoryMeaningful) {
    EXPECT_LT(residentAfter - residentBefore, kResidentSlackBytes)
        << "resident memory grew from " << residentBefore << " to " << residentAfter;
  }
}

}  // namespace
}  // namespace dmtevbus::testing
