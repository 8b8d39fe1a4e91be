// Configuration reads and writes: the adapter against a raw easy handle on
// the same server, with the same reply handling and the same JSON work.
#include <cjson/cJSON.h>
#include <dmTEVBus.h>

#include <cstring>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"

namespace dmtevbus::bench {
namespace {

// The raw side's URL; its 3, 17 and true mirror the arguments the adapter sides pass.
constexpr char kConfigurationPath[] = "/kinoVectorTEV/v1/ConfigurationData/3/17/true";
constexpr std::uint32_t kServedValue = 42;  // what the server answers for every read

void configurationRead(benchmark::State& state) {
  // Declared first so that it is destroyed last: the raw handle and the adapter are gone before
  // libcurl's global cleanup.
  CurlLibrary curl;
  AdapterSession adapter;
  if (!adapter.created()) {
    state.SkipWithError("dmTEVBusCreateInstance failed");
    return;
  }
  RawConnection raw(targetUrl(kConfigurationPath), false);
  const std::vector<Side> sides = {
      {"adapter",
       [] {
         std::uint32_t value = 0;
         // A read that succeeds with another value still counts as a failure.
         return dmTEVBusGetConfigurationData(3, 17, &value, 1) == 0 && value == kServedValue;
       }},
      {"raw",
       [&raw] {
         if (!raw.get()) {
           return false;
         }
         cJSON* tree = cJSON_Parse(raw.reply());
         // A reply that does not parse leaves tree null, which fails the number check.
         const bool ok = cJSON_IsNumber(tree) && tree->valuedouble == kServedValue;
         cJSON_Delete(tree);
         return ok;
       }},
  };
  reportRates(state, alternate(state, sides), "adapter_per_s", "raw_per_s");
}

void configurationWrite(benchmark::State& state) {
  CurlLibrary curl;
  AdapterSession adapter;
  if (!adapter.created()) {
    state.SkipWithError("dmTEVBusCreateInstance failed");
    return;
  }
  RawConnection raw(targetUrl(kConfigurationPath), true);
  // Shared by both sides, so every write carries a new number whichever side runs next.
  std::uint32_t value = 0;
  const std::vector<Side> sides = {
      {"adapter", [&value] { return dmTEVBusSetConfigurationData(3, 17, value++, 1) == 0; }},
      {"raw",
       [&raw, &value] {
         cJSON* tree = cJSON_CreateNumber(static_cast<double>(value++));
         char* text = cJSON_Print(tree);
         const bool ok = text != nullptr && raw.put(text, std::strlen(text));
         cJSON_free(text);
         cJSON_Delete(tree);
         return ok;
       }},
  };
  reportRates(state, alternate(state, sides), "adapter_per_s", "raw_per_s");
}

}  // namespace

void registerConfigurationBenchmarks(const BenchScale& scale) {
  // 10000 iterations in a full run, 3 in a smoke run, unless fixed.
  benchmark::RegisterBenchmark("configuration_read", configurationRead)
      ->Iterations(scale.iterations(10000))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("configuration_write", configurationWrite)
      ->Iterations(scale.iterations(10000))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace dmtevbus::bench
