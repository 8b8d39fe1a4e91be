// Heap allocations per configuration read: those the adapter makes itself
// (its own code and the cJSON it calls) and, apart, those libcurl makes.
// Replies of 2 bytes ("42") and of 1 023 bytes fit the inline reply buffer;
// larger ones move the reply to a heap block that then serves later reads.
#include <dmTEVBus.h>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"
#include "bench/heap_counter.h"

namespace dmtevbus::bench {
namespace {

// The server answers "42" for any address, and a reply of exactly n bytes
// (42 padded with blanks) for first = n, second = 0.
constexpr std::uint32_t kPlainFirst = 3;
constexpr std::uint32_t kPlainSecond = 17;

void allocationsPerRead(benchmark::State& state) {
  const auto replyBytes = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t first = replyBytes == 2 ? kPlainFirst : replyBytes;
  const std::uint32_t second = replyBytes == 2 ? kPlainSecond : 0;

  AdapterSession adapter;
  if (!adapter.created()) {
    state.SkipWithError("dmTEVBusCreateInstance failed");
    return;
  }
  std::int64_t firstAdapter = -1;
  std::int64_t adapterTotal = 0;
  std::int64_t allTotal = 0;
  std::int64_t later = 0;
  for (auto _ : state) {
    std::uint32_t value = 0;
    const HeapSnapshot before = heapSnapshot();
    const std::int32_t status = dmTEVBusGetConfigurationData(first, second, &value, 1);
    const HeapSnapshot after = heapSnapshot();
    if (status != 0 || value != 42) {
      state.SkipWithError("dmTEVBusGetConfigurationData failed");
      return;
    }
    const std::int64_t own = after.adapterAllocations - before.adapterAllocations;
    if (firstAdapter < 0) {
      // The first read may grow the reply buffer; later reads reuse it.
      firstAdapter = own;
      continue;
    }
    adapterTotal += own;
    allTotal += after.allocations - before.allocations;
    ++later;
  }
  state.counters["adapter_allocs_first_read"] = static_cast<double>(firstAdapter);
  if (later > 0) {
    state.counters["adapter_allocs_per_read"] = static_cast<double>(adapterTotal) / later;
    state.counters["all_allocs_per_read"] = static_cast<double>(allTotal) / later;
  }
}

}  // namespace

void registerAllocationBenchmarks(const BenchScale& scale) {
  for (const std::int64_t replyBytes : {2, 1023, 1024, 3000}) {
    benchmark::RegisterBenchmark("allocations_per_read", allocationsPerRead)
        ->Arg(replyBytes)
        ->Iterations(scale.iterations(1000))
        ->Repetitions(1)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace dmtevbus::bench
