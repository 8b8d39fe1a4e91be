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

constexpr char kConfigurationPath[] = "/kinoVectorTEV/v1/ConfigurationData/3/17/true";
constexpr std::uint32_t kServedValue = 42;  // what the server answers for every read

// Rates from the mean call; the ratio, which the target is checked on, from
// the median calls.
void reportRates(benchmark::State& state, const std::vector<SideTimes>& times) {
  const auto calls = static_cast<double>(state.iterations());
  if (calls == 0 || times[0].seconds <= 0 || times[1].seconds <= 0) {
    return;
  }
  state.counters["adapter_per_s"] = calls / times[0].seconds;
  state.counters["raw_per_s"] = calls / times[1].seconds;
  state.counters["ratio"] = times[1].medianCall() / times[0].medianCall();
  state.counters["ratio_of_means"] = times[1].seconds / times[0].seconds;
}

void configurationRead(benchmark::State& state) {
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
         return dmTEVBusGetConfigurationData(3, 17, &value, 1) == 0 && value == kServedValue;
       }},
      {"raw",
       [&raw] {
         if (!raw.get()) {
           return false;
         }
         cJSON* tree = cJSON_Parse(raw.reply());
         const bool ok = cJSON_IsNumber(tree) && tree->valuedouble == kServedValue;
         cJSON_Delete(tree);
         return ok;
       }},
  };
  reportRates(state, alternate(state, sides));
}

void configurationWrite(benchmark::State& state) {
  CurlLibrary curl;
  AdapterSession adapter;
  if (!adapter.created()) {
    state.SkipWithError("dmTEVBusCreateInstance failed");
    return;
  }
  RawConnection raw(targetUrl(kConfigurationPath), true);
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
  reportRates(state, alternate(state, sides));
}

}  // namespace

void registerConfigurationBenchmarks(const BenchScale& scale) {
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
