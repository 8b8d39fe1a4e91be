// How much each benchmark runs, and the registration of each family.
#pragma once

#include <benchmark/benchmark.h>

namespace dmtevbus::bench {

struct BenchScale {
  bool smoke;  // a few iterations each, to show that everything still runs
  int repetitions;
  benchmark::IterationCount fixedIterations;  // every benchmark's, when above 0
  // Iterations for a benchmark that takes count in a full run; a handful in
  // a smoke run.
  benchmark::IterationCount iterations(benchmark::IterationCount count) const {
    if (fixedIterations > 0) {
      return fixedIterations;
    }
    return smoke ? (count < 3 ? count : 3) : count;
  }
};

void registerConfigurationBenchmarks(const BenchScale& scale);
void registerFirmwareBenchmarks(const BenchScale& scale);
void registerLifecycleBenchmarks(const BenchScale& scale);
void registerAllocationBenchmarks(const BenchScale& scale);
void registerSimulatorBenchmarks(const BenchScale& scale);
void registerHandleBenchmarks(const BenchScale& scale);
void registerHandleFirmwareBenchmarks(const BenchScale& scale);

}  // namespace dmtevbus::bench
