// The benchmark program. bench/run starts the web server and the locator and
// passes their address in the environment; --smoke runs every benchmark a
// few iterations, once; --iterations=N runs each N iterations (under
// valgrind, say, where a full run would take hours). Other arguments go to
// Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"
#include "bench/heap_counter.h"

int main(int argc, char** argv) {
  using namespace dmtevbus::bench;
  std::vector<char*> arguments;
  bool smoke = false;
  long iterations = 0;
  constexpr char kIterations[] = "--iterations=";
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strncmp(argv[i], kIterations, sizeof kIterations - 1) == 0) {
      iterations = std::strtol(argv[i] + sizeof kIterations - 1, nullptr, 10);
    } else {
      arguments.push_back(argv[i]);
    }
  }
  try {
    benchTarget();
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 2;
  }
  if (!locateAdapterCode()) {
    std::cerr << "libdmTEVBus.so is not loaded; its allocations cannot be counted\n";
    return 2;
  }

  const BenchScale scale{smoke, smoke ? 1 : 5, iterations};
  registerConfigurationBenchmarks(scale);
  registerFirmwareBenchmarks(scale);
  registerLifecycleBenchmarks(scale);
  registerAllocationBenchmarks(scale);
  registerSimulatorBenchmarks(scale);
  registerHandleBenchmarks(scale);
  registerHandleFirmwareBenchmarks(scale);

  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
