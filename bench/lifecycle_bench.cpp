// Creating and deleting the adapter: the locator query (one connection to a
// locator that answers at once and closes), libcurl's start-up, the handle,
// and all of it given back again.
#include <dmTEVBus.h>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"

namespace dmtevbus::bench {
namespace {

void createAndDelete(benchmark::State& state) {
  const char* host = benchTarget().host.c_str();
  for (auto _ : state) {
    if (dmTEVBusCreateInstance(host) != 0) {
      state.SkipWithError("dmTEVBusCreateInstance failed");
      break;
    }
    dmTEVBusDeleteInstance();
  }
  state.counters["per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

void registerLifecycleBenchmarks(const BenchScale& scale) {
  // Bounded: every create leaves one locator connection in TIME_WAIT.
  benchmark::RegisterBenchmark("create_delete", createAndDelete)
      ->Iterations(scale.iterations(1000))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace dmtevbus::bench
