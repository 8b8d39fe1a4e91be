// Firmware block writes at several block sizes: the adapter against raw
// libcurl with the same cJSON tree built and printed, and against raw libcurl
// with the same text written by a plain loop (what a write would cost if
// building the JSON were free). Also the heap each side holds at its peak.
#include <cjson/cJSON.h>
#include <dmTEVBus.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"
#include "bench/heap_counter.h"

namespace dmtevbus::bench {
namespace {

constexpr std::uint32_t kDownloadId = 2;

// Firmware-like words: every bit pattern, half of them negative as signed.
std::vector<std::int32_t> makeWords(std::size_t count) {
  std::vector<std::int32_t> words(count);
  std::uint32_t state = 0x2545F491u;
  for (auto& word : words) {
    state = state * 1664525u + 1013904223u;
    word = static_cast<std::int32_t>(state);
  }
  return words;
}

// The body text without JSON: "[w0, w1, ...]".
void formatWords(const std::vector<std::int32_t>& words, std::string& text) {
  text.resize(2 + words.size() * 13);  // "-2147483648, " is the longest word
  char* out = text.data();
  char* const end = text.data() + text.size();
  *out++ = '[';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = std::to_chars(out, end, words[i]).ptr;
  }
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
}

// Runs call and returns the most heap it held at once above what was live
// before it.
template <typename Call>
bool measurePeak(Call call, std::int64_t& worstPeak) {
  const std::int64_t before = heapSnapshot().liveBytes;
  resetHeapPeak();
  const bool ok = call();
  worstPeak = std::max(worstPeak, heapPeakBytes() - before);
  return ok;
}

void firmwareWrite(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::int32_t> words = makeWords(count);
  const std::string path = "/kinoVectorTEV/v1/firmware/Write/" + std::to_string(kDownloadId) + "/" +
                           std::to_string(count);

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
  std::int64_t adapterPeak = 0;
  std::int64_t rawJsonPeak = 0;

  const std::vector<Side> sides = {
      {"adapter",
       [&] {
         return measurePeak(
             [&] { return dmTEVBusWriteFirmware(kDownloadId, count, words.data()) == 0; },
             adapterPeak);
       }},
      {"raw cJSON",
       [&] {
         return measurePeak(
             [&] {
               cJSON* tree = cJSON_CreateArray();
               for (const std::int32_t word : words) {
                 cJSON_AddItemToArray(tree, cJSON_CreateNumber(static_cast<double>(word)));
               }
               char* text = cJSON_Print(tree);
               const bool ok = text != nullptr && rawJson.put(text, std::strlen(text));
               cJSON_free(text);
               cJSON_Delete(tree);
               return ok;
             },
             rawJsonPeak);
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
  state.counters["adapter_peak_bytes_per_word"] = static_cast<double>(adapterPeak) / count;
  state.counters["raw_cjson_peak_bytes_per_word"] = static_cast<double>(rawJsonPeak) / count;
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
