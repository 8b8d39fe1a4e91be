// Target handles: a read through a handle against the same read through the
// eight functions, on the same server in one run; a flash with an observer
// against one without, likewise; and a fleet, eight
// targets each behind a simulator that takes 5 ms per block, flashed from
// eight threads of one process, against one of them flashed alone.
#include <dmTEVBus.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"

namespace dmtevbus::bench {
namespace {

constexpr std::uint32_t kServedValue = 42;  // what nginx answers for every read
constexpr std::uint32_t kFrontEndTimeoutMs = 30000;

// Closes the handle it holds.
class Handle {
 public:
  Handle(const std::string& host, std::uint32_t timeoutMs) {
    status_ = dmTEVBusOpenTarget(host.c_str(), timeoutMs, &target_);
  }
  ~Handle() { dmTEVBusCloseTarget(target_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool open() const { return status_ == 0; }
  dmTEVBusTarget* get() const { return target_; }

 private:
  dmTEVBusTarget* target_ = nullptr;
  std::int32_t status_ = -1;
};

void handleRead(benchmark::State& state) {
  AdapterSession adapter;
  // With the tool's and the Python package's default limit: the time-out
  // is part of what a handle's request costs.
  Handle handle(benchTarget().host, kFrontEndTimeoutMs);
  if (!adapter.created() || !handle.open()) {
    state.SkipWithError("create or open failed");
    return;
  }
  dmTEVBusTarget* target = handle.get();
  const std::vector<Side> sides = {
      {"handle",
       [target] {
         std::uint32_t value = 0;
         return dmTEVBusTargetGetConfigurationData(target, 3, 17, &value, 1) == 0 &&
                value == kServedValue;
       }},
      {"eight",
       [] {
         std::uint32_t value = 0;
         return dmTEVBusGetConfigurationData(3, 17, &value, 1) == 0 && value == kServedValue;
       }},
  };
  reportRates(state, alternate(state, sides), "handle_per_s", "eight_per_s");
}

constexpr std::uint32_t kObservedFlashWords = 16 * 256;

// Counts the steps, as a front end that shows progress does.
std::int32_t DMTEVBUS_CALL countStep(void* user, const dmTEVBusFlashStep* step) {
  *static_cast<std::uint32_t*>(user) += step->stage != 0 ? 1u : 0u;
  return 0;
}

// A whole flash of 16 blocks with an observer against the same flash
// without one, alternating on one handle: the observer's calls and the
// steps the library fills for them.
void flashObserver(benchmark::State& state) {
  Handle handle(benchTarget().host, kFrontEndTimeoutMs);
  if (!handle.open()) {
    state.SkipWithError("open failed");
    return;
  }
  dmTEVBusTarget* target = handle.get();
  const std::vector<std::int32_t> image(kObservedFlashWords, 0x5a5a5a5a);
  std::uint32_t steps = 0;
  auto flash = [target, &image](dmTEVBusFlashObserver observer, void* user) {
    dmTEVBusFlashOptions options{sizeof options, 256, 0, 0, observer, user};
    dmTEVBusFlashReport report{};
    report.size = sizeof report;
    return dmTEVBusTargetFlashEx(target, 0, static_cast<std::uint32_t>(image.size()), image.data(),
                                 &options, &report) == 0 &&
           report.stage == DMTEVBUS_STAGE_DONE;
  };
  const std::vector<Side> sides = {
      {"observer", [&] { return flash(countStep, &steps); }},
      {"none", [&] { return flash(nullptr, nullptr); }},
  };
  reportRates(state, alternate(state, sides), "observer_flashes_per_s", "plain_flashes_per_s");
}

// The fleet's simulators, from DMTEVBUS_BENCH_FLEET_HOSTS (bench/run starts
// them, each with a 5 ms delay on every block write).
std::vector<std::string> fleetHosts() {
  std::vector<std::string> hosts;
  const char* text = std::getenv("DMTEVBUS_BENCH_FLEET_HOSTS");
  std::istringstream words(text != nullptr ? text : "");
  for (std::string host; words >> host;) {
    hosts.push_back(host);
  }
  return hosts;
}

constexpr std::uint32_t kFleetBlockWords = 256;
constexpr std::uint32_t kFleetFirst = 1;

// Flashes the image to the target at host; false on any failure.
bool flashOne(const std::string& host, const std::vector<std::int32_t>& image) {
  Handle handle(host, kFrontEndTimeoutMs);
  return handle.open() &&
         dmTEVBusTargetFlash(handle.get(), kFleetFirst, static_cast<std::uint32_t>(image.size()),
                             image.data(), kFleetBlockWords, 0, nullptr, nullptr) == 0;
}

// Seconds to flash the image to the given targets, one thread each.
double flashAll(const std::vector<std::string>& hosts, const std::vector<std::int32_t>& image,
                bool& ok) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> done(hosts.size(), 0);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    threads.emplace_back([&, i] { done[i] = flashOne(hosts[i], image) ? 1 : 0; });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (char one : done) {
    ok = ok && one != 0;
  }
  return seconds;
}

// Each iteration flashes one target alone, then all eight at once (in an
// order that alternates), opening each handle inside the time.
void fleetFlash(benchmark::State& state) {
  const std::vector<std::string> hosts = fleetHosts();
  if (hosts.size() != 8) {
    state.SkipWithError(
        "DMTEVBUS_BENCH_FLEET_HOSTS must name 8 simulators; run it through bench/run");
    return;
  }
  const auto blocks = static_cast<std::size_t>(state.range(0));
  const std::vector<std::int32_t> image(blocks * kFleetBlockWords, 0x5a5a5a5a);
  double alone = 0;
  double fleet = 0;
  bool first = true;
  for (auto _ : state) {
    bool ok = true;
    if (first) {
      alone += flashAll({hosts[0]}, image, ok);
      fleet += flashAll(hosts, image, ok);
    } else {
      fleet += flashAll(hosts, image, ok);
      alone += flashAll({hosts[0]}, image, ok);
    }
    first = !first;
    if (!ok) {
      state.SkipWithError("a flash failed");
      return;
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["alone_s"] = alone / iterations;
  state.counters["fleet_s"] = fleet / iterations;
  // 1.0: eight targets take as long as one; 8.0: one after the other.
  state.counters["fleet_over_alone"] = fleet / alone;
  state.counters["fleet_words_per_s"] =
      iterations * static_cast<double>(hosts.size() * image.size()) / fleet;
}

}  // namespace

void registerHandleBenchmarks(const BenchScale& scale) {
  benchmark::RegisterBenchmark("handle_read", handleRead)
      ->Iterations(scale.iterations(10000))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("flash_observer", flashObserver)
      ->Iterations(scale.iterations(200))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMillisecond);
  // 64 blocks of 256 words: about a third of a second per target at 5 ms
  // a block.
  benchmark::RegisterBenchmark("fleet_flash", fleetFlash)
      ->Arg(scale.smoke ? 4 : 64)
      ->Iterations(scale.iterations(10))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace dmtevbus::bench
