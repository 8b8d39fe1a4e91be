// Configuration reads through the library from nginx and from the target
// simulator, side by side: how fast the simulator answers a host's test
// suite against a server built for speed. The library keeps one connection
// per process, so the two sides take turns in blocks of reads, each block
// on an adapter created for its server; creating it and the block's first
// read, which opens the connection, are not timed.
#include <dmTEVBus.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_target.h"

namespace dmtevbus::bench {
namespace {

// Far more reads than the one that opens the connection, few enough that
// the turns come often and load on the machine falls on both sides alike.
constexpr benchmark::IterationCount kBlockReads = 250;
constexpr benchmark::IterationCount kSmokeBlockReads = 10;

struct Server {
  const char* name;
  std::string host;  // where its locator answers
};

bool readValue() {
  std::uint32_t value = 0;
  return dmTEVBusGetConfigurationData(3, 17, &value, 1) == 0;
}

// One block of reads from the server: create, an untimed first read, the
// timed reads, delete.
bool readBlock(const Server& server, benchmark::IterationCount reads, SideTimes& times) {
  using Clock = std::chrono::steady_clock;
  AdapterSession session(server.host);
  if (!session.created() || !readValue()) {
    return false;
  }
  for (benchmark::IterationCount i = 0; i < reads; ++i) {
    const auto start = Clock::now();
    const bool ok = readValue();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      return false;
    }
    times.seconds += seconds;
    times.calls.push_back(seconds);
  }
  return true;
}

// Each iteration is one block from each server, in an order that rotates
// every iteration. Rates from the mean call, the simulator's speed against
// nginx's from the median calls, as for the other measures.
void configurationReadServers(benchmark::State& state, benchmark::IterationCount reads) {
  const std::vector<Server> servers = {{"simulator", benchTarget().simulatorHost},
                                       {"nginx", benchTarget().host}};
  if (servers[0].host.empty()) {
    state.SkipWithError("DMTEVBUS_BENCH_SIMULATOR_HOST is not set; run it through bench/run");
    return;
  }
  std::vector<SideTimes> times(servers.size());
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < servers.size(); ++k) {
      const std::size_t i = (first + k) % servers.size();
      if (!readBlock(servers[i], reads, times[i])) {
        state.SkipWithError((std::string("reading from ") + servers[i].name + " failed").c_str());
        return;
      }
    }
    first = (first + 1) % servers.size();
  }
  reportRates(state, times, "simulator_per_s", "nginx_per_s");
}

}  // namespace

void registerSimulatorBenchmarks(const BenchScale& scale) {
  const benchmark::IterationCount reads = scale.smoke ? kSmokeBlockReads : kBlockReads;
  // 40 blocks of 250 reads: 10 000 reads from each server, as for the
  // other configuration measures.
  benchmark::RegisterBenchmark("configuration_read_servers", configurationReadServers, reads)
      ->Iterations(scale.iterations(40))
      ->Repetitions(scale.repetitions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace dmtevbus::bench
