// What the firmware benchmarks share: the words they write, the body text
// printed by a plain loop (the wire's floor), and the heap a call holds at
// its peak.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/heap_counter.h"

namespace dmtevbus::bench {

// The download the benchmarks write to, and the path of a block of count
// words in it.
constexpr std::uint32_t kDownloadId = 2;
std::string writePath(std::uint32_t count);

// Firmware-like words: every bit pattern, half of them negative as signed.
std::vector<std::int32_t> makeWords(std::size_t count);

// The body text without JSON: "[w0, w1, ...]", into text (reserve it once
// so that the floor takes no heap of its own).
void formatWords(const std::vector<std::int32_t>& words, std::string& text);

// The most heap one call held at once above what was live before it. The
// first call opens the side's connection, which each later call reuses, so
// it is left out, as alternate() leaves it out of the times.
class PeakMeter {
 public:
  template <typename Call>
  bool measure(Call call) {
    const std::int64_t before = heapSnapshot().liveBytes;
    resetHeapPeak();
    const bool ok = call();
    if (warm_) {
      const std::int64_t peak = heapPeakBytes() - before;
      worst_ = peak > worst_ ? peak : worst_;
    }
    warm_ = true;
    return ok;
  }
  double perWord(std::uint32_t count) const { return static_cast<double>(worst_) / count; }

 private:
  std::int64_t worst_ = 0;
  bool warm_ = false;
};

}  // namespace dmtevbus::bench
