// What every benchmark shares: where the web server and the service locator
// are (bench/run passes them in the environment), the adapter created for
// one benchmark, the raw libcurl side it is measured against, and the loop
// that runs the sides alternately.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dmTEVBus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dmtevbus::bench {

struct BenchTarget {
  std::string host;  // the locator's loopback address; the web server listens there too
  std::string port;  // the web server's port, for the raw side's URLs
  // The simulator's address, where its own locator answers; empty when not
  // given.
  std::string simulatorHost;
};

// From DMTEVBUS_BENCH_HOST and DMTEVBUS_BENCH_PORT, which must be set, and
// DMTEVBUS_BENCH_SIMULATOR_HOST; throws when one of the first two is unset.
const BenchTarget& benchTarget();

// "http://<host>:<port>" followed by path.
std::string targetUrl(const std::string& path);

// Creates the adapter for the benchmark target (or the host given) and
// deletes it again.
class AdapterSession {
 public:
  AdapterSession();
  explicit AdapterSession(const std::string& host);
  ~AdapterSession();
  AdapterSession(const AdapterSession&) = delete;
  AdapterSession& operator=(const AdapterSession&) = delete;
  bool created() const { return status_ == 0; }
  std::int32_t status() const { return status_; }

 private:
  std::int32_t status_;
};

// Closes the handle it holds.
class Handle {
 public:
  Handle(const std::string& host, std::uint32_t timeoutMs);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool open() const { return status_ == 0; }
  dmTEVBusTarget* get() const { return target_; }

 private:
  dmTEVBusTarget* target_ = nullptr;
  std::int32_t status_ = -1;
};

// The time limit the tool and the Python package give a handle by default:
// the time-out is part of what a handle's request costs.
constexpr std::uint32_t kFrontEndTimeoutMs = 30000;

// The eight functions' adapter and a handle, with that limit, on the same
// target, for measures of one against the other.
class AdapterAndHandle {
 public:
  AdapterAndHandle() : handle_(benchTarget().host, kFrontEndTimeoutMs) {}
  // The handle, or null with the benchmark ended by an error when the
  // adapter or the handle did not open.
  dmTEVBusTarget* targetOrSkip(benchmark::State& state) const;

 private:
  AdapterSession adapter_;
  Handle handle_;
};

// libcurl's library-global start-up for the raw side, held for one
// benchmark only, so that the adapter's own start-up is measured as a host
// without libcurl of its own would see it.
class CurlLibrary {
 public:
  CurlLibrary() { curl_global_init(CURL_GLOBAL_ALL); }
  ~CurlLibrary() { curl_global_cleanup(); }
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
};

// The floor: one easy handle set up once for one URL and method, with a
// write callback that does what the adapter's does (copy into a 1 KiB
// buffer, move to the heap when a reply outgrows it, keep it terminated).
class RawConnection {
 public:
  // GET of url, or PUT when put is set (JSON content type, no Expect).
  RawConnection(const std::string& url, bool put);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // One transfer; the body is only pointed at. True on a reply below 300.
  bool get();
  bool put(const char* body, std::size_t length);
  const char* reply() const { return reply_; }

 private:
  static std::size_t append(char* data, std::size_t size, std::size_t count, void* user);
  bool perform();

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  char inlineReply_[1024] = {};
  char* reply_ = inlineReply_;
  std::size_t replyLength_ = 0;
  std::size_t replyCapacity_ = sizeof inlineReply_;
};

// One side of a side-by-side measure: one call, false on failure.
struct Side {
  std::string name;
  std::function<bool()> call;
};

// What one side took: the seconds of all its timed calls and each call's own.
struct SideTimes {
  double seconds = 0;
  std::vector<double> calls;
  // The median call: other load on the machine lands in bursts, which move
  // the mean of one side but hardly the median of either.
  double medianCall() const;
};

// Runs the sides alternately, one call each per iteration, in an order that
// rotates every iteration so that neither side always follows the other.
// A side that fails ends the benchmark with an error. Each side is called
// once before timing starts, so that opening its connection is not counted.
std::vector<SideTimes> alternate(benchmark::State& state, const std::vector<Side>& sides);

// Publishes two sides' rates, from their mean call, under the names given,
// and the first side's speed against the second's: "ratio" from the median
// calls (which the targets are checked on) and "ratio_of_means".
void reportRates(benchmark::State& state, const std::vector<SideTimes>& times,
                 const char* firstRate, const char* secondRate);

}  // namespace dmtevbus::bench
