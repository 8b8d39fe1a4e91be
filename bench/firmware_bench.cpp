// Firmware block writes at several block sizes: the adapter against raw
// libcurl with the same cJSON tree built and printed, and against raw libcurl
// with the same text written by a plain loop (what a write would cost if
// building the JSON were free). Also the heap each side holds at its peak.
#include <cjson/cJSON.h>
#include <dmTEVBus.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"
#include "bench/firmware_words.h"

namespace dmtevbus::bench {
namespace {

void firmwareWrite(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::int32_t> words = makeWords(count);
  const std::string path = writePath(count);

  CurlLibrary curl;
  AdapterSession adapter;
  if (!adapter.created()) {
    state.SkipWithError("dmTEVBusCreateInstance failed");
    return;
  }
  RawConnection rawJson(targetUrl(path), true);
  RawConnection rawLoop(targetUrl(path), true);
  std::string loopText;
  loopText.reserve(2 + words.size() * 13);
  PeakMeter adapterPeak;
  PeakMeter rawJsonPeak;

  const std::vector<Side> sides = {
      {"adapter",
       [&] {
         return adapterPeak.measure(
             [&] { return dmTEVBusWriteFirmware(kDownloadId, count, words.data()) == 0; });
       }},
      {"raw cJSON",
       [&] {
         return rawJsonPeak.measure([&] {
           cJSON* tree = cJSON_CreateArray();
           for (const std::int32_t word : words) {
             cJSON_AddItemToArray(tree, cJSON_CreateNumber(static_cast<double>(word)));
           }
           char* text = cJSON_Print(tree);
           const bool ok = text != nullptr && rawJson.put(text, std::strlen(text));
           cJSON_free(text);
           cJSON_Delete(tree);
           return ok;
         });
       }},
      {"raw loop",
       [&] {
         formatWords(words, loopText);
         return rawLoop.put(loopText.data(), loopText.size());
       }},
  };
  const std::vector<SideTimes> times = alternate(state, sides);
  const double totalWords = static_cast<double>(state.iterations()) * count;
  if (totalWords == 0 || times[0].seconds <= 0 || times[1].seconds <= 0 || times[2].seconds <= 0) {
    return;
  }
  // Rates from the mean call; ratios from the median calls.
  state.counters["adapter_words_per_s"] = totalWords / times[0].seconds;
  state.counters["raw_cjson_words_per_s"] = totalWords / times[1].seconds;
  state.counters["raw_loop_words_per_s"] = totalWords / times[2].seconds;
  state.counters["adapter_median_words_per_s"] = count / times[0].medianCall();
  state.counters["ratio_cjson"] = times[1].medianCall() / times[0].medianCall();
  state.counters["ratio_loop"] = times[2].medianCall() / times[0].medianCall();
  state.counters["adapter_peak_bytes_per_word"] = adapterPeak.perWord(count);
  state.counters["raw_cjson_peak_bytes_per_word"] = rawJsonPeak.perWord(count);
}

}  // namespace

void registerFirmwareBenchmarks(const BenchScale& scale) {
  struct Size {
    std::int64_t words;
    benchmark::IterationCount iterations;
  };
  for (const Size size : {Size{256, 2000}, Size{4096, 400}, Size{65536, 40}, Size{1048576, 4}}) {
    benchmark::RegisterBenchmark("firmware_write", firmwareWrite)
        ->Arg(size.words)
        ->Iterations(scale.iterations(size.iterations))
        ->Repetitions(scale.repetitions)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace dmtevbus::bench
