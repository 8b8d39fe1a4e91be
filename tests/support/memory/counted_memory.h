// One counting allocator for the tests, over both allocation seams: the
// library's own (platform/memory.h) and cJSON's. It counts what is asked
// for and what is still live, and fails allocations by a rule the test
// chooses, so that every allocation failure path can be reached and every
// block be seen given back.
#pragma once

#include <cstddef>

namespace dmtevbus::testing {

// The seams a CountedMemory takes over; the others keep their allocator.
enum class Seams { kLibrary, kJson, kBoth };

// Where an allocation was asked for.
enum class AllocationSeam { kNone, kLibrary, kJson };

// Which allocations fail, numbered from 1 since the last (re)start over all
// counted seams: none, only the one numbered at, or that one and every
// later one.
struct FailureRule {
  int at = 0;  // 0: none fails
  bool andLater = false;
};
constexpr FailureRule kFailNone{};
constexpr FailureRule failOnly(int at) {
  return {at, false};
}
constexpr FailureRule failFrom(int at) {
  return {at, true};
}

// Installs the counting hooks on the chosen seams for its lifetime and
// restores the defaults after. Counts are process-wide (the hooks are plain
// functions): one CountedMemory at a time.
class CountedMemory {
 public:
  explicit CountedMemory(Seams seams = Seams::kBoth, FailureRule rule = kFailNone);
  ~CountedMemory();
  CountedMemory(const CountedMemory&) = delete;
  CountedMemory& operator=(const CountedMemory&) = delete;

  // Counts afresh under a new rule; blocks already live stay counted.
  static void restart(FailureRule rule);

  // Allocations asked for since the last (re)start, a resize included.
  static int made();
  // Blocks taken through the counted seams and not yet given back.
  static int live();
  // The largest size asked for since the last (re)start.
  static std::size_t largest();
  // Where the first failed allocation since the last (re)start was asked
  // for; kNone while none failed.
  static AllocationSeam failedSeam();

 private:
  Seams seams_;
};

}  // namespace dmtevbus::testing
