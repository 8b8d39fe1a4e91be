// Firmware through a target handle, whose block bodies are written without
// cJSON's tree: a block write against the wire's floor (raw libcurl with the
// text printed by a plain loop) and against the eight functions' write of
// the same block, with the heap each holds at its peak; and a whole 1 MiB
// flash through a handle against the same flash through the eight.
#include <dmTEVBus.h>

#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"
#include "bench/firmware_words.h"

namespace dmtevbus::bench {
namespace {

// Writes one block of count words three ways per iteration, timing each and measuring the heap
// peak of all three.
void handleBlockWrite(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::int32_t> words = makeWords(count);
  // Declared first, so libcurl's global cleanup runs after the floor's handle and the adapter are
  // gone.
  CurlLibrary curl;
  AdapterAndHandle both;
  // Null means the skip is already reported.
  dmTEVBusTarget* target = both.targetOrSkip(state);
  if (target == nullptr) {
    return;
  }
  RawConnection floor(targetUrl(writePath(count)), true);
  std::string floorText;
  // With the capacity reserved, formatWords' resize never reallocates, so the floor's peak
  // excludes its own text buffer.
  floorText.reserve(2 + words.size() * 13);
  PeakMeter handlePeak;
  PeakMeter floorPeak;
  PeakMeter eightPeak;

  const std::vector<Side> sides = {
      {"handle",
       [&] {
         return handlePeak.measure([&] {
           return dmTEVBusTargetWriteFirmware(target, kDownloadId, count, words.data()) == 0;
         });
       }},
      {"floor",
       [&] {
         return floorPeak.measure([&] {
           formatWords(words, floorText);
           return floor.put(floorText.data(), floorText.size());
         });
       }},
      {"eight",
       [&] {
         return eightPeak.measure(
             [&] { return dmTEVBusWriteFirmware(kDownloadId, count, words.data()) == 0; });
       }},
  };
  // alternate()'s untimed first call also goes through each PeakMeter, which leaves that call out
  // of the peak.
  const std::vector<SideTimes> times = alternate(state, sides);
  // Calls per side times words per block: 2000 iterations of 256 words give 512000.
  const double totalWords = static_cast<double>(state.iterations()) * count;
  if (totalWords == 0 || times[0].seconds <= 0 || times[1].seconds <= 0 || times[2].seconds <= 0) {
    return;
  }
  state.counters["handle_words_per_s"] = totalWords / times[0].seconds;
  state.counters["floor_words_per_s"] = totalWords / times[1].seconds;
  state.counters["eight_words_per_s"] = totalWords / times[2].seconds;
  // Floor median over handle median; below 1 means the handle is slower than the bare wire.
  state.counters["ratio_floor"] = times[1].medianCall() / times[0].medianCall();
  state.counters["ratio_eight"] = times[2].medianCall() / times[0].medianCall();
  state.counters["handle_peak_bytes_per_word"] = handlePeak.perWord(count);
  state.counters["floor_peak_bytes_per_word"] = floorPeak.perWord(count);
  state.counters["eight_peak_bytes_per_word"] = eightPeak.perWord(count);
}

// 262144 words of four bytes each.
constexpr std::uint32_t kFlashWords = 1u << 18;  // 1 MiB of words
constexpr std::uint32_t kFlashBlockWords = 256;

// What dmTEVBusTargetFlash does, through the eight functions.
bool flashThroughTheEight(const std::vector<std::int32_t>& image) {
  std::uint8_t supported = 0;
  // Nothing is started when the query fails or reports no support.
  if (dmTEVBusSupportsFirmwareDownload(kDownloadId, &supported) != 0 || supported == 0 ||
      dmTEVBusStartFirmwareDownload(kDownloadId) != 0) {
    return false;
  }
  const auto count = static_cast<std::uint32_t>(image.size());
  // 262144 words make 1024 full blocks; a count of 600 would go as 256, 256 and 88.
  for (std::uint32_t sent = 0; sent < count; sent += kFlashBlockWords) {
    const std::uint32_t left = count - sent;
    const std::uint32_t block = left < kFlashBlockWords ? left : kFlashBlockWords;
    if (dmTEVBusWriteFirmware(kDownloadId, block, image.data() + sent) != 0) {
      return false;
    }
  }
  // Reached only after every block was written.
  return dmTEVBusStopFirmwareDownload(kDownloadId) == 0;
}

void handleFlash(benchmark::State& state) {
  const std::vector<std::int32_t> image = makeWords(kFlashWords);
  AdapterAndHandle both;
  dmTEVBusTarget* target = both.targetOrSkip(state);
  if (target == nullptr) {
    return;
  }
  const std::vector<Side> sides = {
      {"handle",
       [&] {
         // The same block size as the eight-function side, so both flashes send the same blocks.
         return dmTEVBusTargetFlash(target, kDownloadId, kFlashWords, image.data(),
                                    kFlashBlockWords, 0, nullptr, nullptr) == 0;
       }},
      {"eight", [&] { return flashThroughTheEight(image); }},
  };
  reportRates(state, alternate(state, sides), "handle_flashes_per_s", "eight_flashes_per_s");
}

}  // namespace

void registerHandleFirmwareBenchmarks(const BenchScale& scale) {
  struct Size {
    std::int64_t words;
    benchmark::IterationCount iterations;
  };
  // Full runs do 2000 and 40 iterations; smoke runs do 3 of each.
  for (const Size size : {Size{256, 2000}, Size{65536, 40}}) {
    benchmark::RegisterBenchmark("handle_block_write", handleBlockWrite)
        ->Arg(size.words)
        ->Iterations(scale.iterations(size.iterations))
        ->Repetitions(scale.repetitions)
        ->Unit(benchmark::kMillisecond);
  }
  // Four whole flashes per side in a full run, three in a smoke run.
  benchmark::RegisterBenchmark("handle_flash", handleFlash)
      ->Iterations(scale.iterations(4))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace dmtevbus::bench
