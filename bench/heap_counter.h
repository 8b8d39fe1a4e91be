// Counts every heap block the benchmark process takes, whoever takes it:
// malloc and its relatives are replaced in the benchmark executable and
// forward to glibc. Blocks are counted at their usable size, so the figures
// include the allocator's rounding but not its headers.
#pragma once

#include <cstdint>

namespace dmtevbus::bench {

// Call once, before any measurement: finds where the adapter library and
// cJSON are loaded, so that their allocations can be told from libcurl's.
// False when the adapter library is not among the loaded objects.
bool locateAdapterCode();

struct HeapSnapshot {
  std::int64_t liveBytes;
  std::int64_t allocations;         // every malloc, calloc, realloc and aligned form
  std::int64_t adapterAllocations;  // those called from the adapter or cJSON
};

HeapSnapshot heapSnapshot();

// Starts a new peak at the bytes live now; heapPeakBytes() is the highest
// count of live bytes seen since.
void resetHeapPeak();
std::int64_t heapPeakBytes();

}  // namespace dmtevbus::bench
