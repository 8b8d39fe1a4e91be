/*
 * Shared benchmark plumbing: the target is read from the environment once, wrappers tie the
 * adapter and a handle to scope, and RawConnection reuses one libcurl easy handle whose callback
 * gathers each reply. alternate() calls every Side once untimed, then times one call of each per
 * iteration in rotating order. reportRates() turns the resulting SideTimes into counters from the
 * first two entries.
 */
#include "bench/bench_target.h"

#include <dmTEVBus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace dmtevbus::bench {
namespace {

// Throws for an unset or an empty variable, so an empty host or port never reaches a URL.
std::string requiredVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) +
                             " is not set; run the benchmarks through bench/run");
  }
  return value;
}

}  // namespace

const BenchTarget& benchTarget() {
  const char* simulatorHost = std::getenv("DMTEVBUS_BENCH_SIMULATOR_HOST");
  // Built on the first call only; if a required variable throws, construction is retried on the
  // next call, and later changes to the environment are never seen.
  static const BenchTarget target{requiredVariable("DMTEVBUS_BENCH_HOST"),
                                  requiredVariable("DMTEVBUS_BENCH_PORT"),
                                  simulatorHost == nullptr ? "" : simulatorHost};
  return target;
}

std::string targetUrl(const std::string& path) {
  return "http://" + benchTarget().host + ":" + benchTarget().port + path;
}

AdapterSession::AdapterSession() : AdapterSession(benchTarget().host) {}

AdapterSession::AdapterSession(const std::string& host)
    : status_(dmTEVBusCreateInstance(host.c_str())) {}

AdapterSession::~AdapterSession() {
  dmTEVBusDeleteInstance();
}

Handle::Handle(const std::string& host, std::uint32_t timeoutMs) {
  status_ = dmTEVBusOpenTarget(host.c_str(), timeoutMs, &target_);
}

Handle::~Handle() {
  dmTEVBusCloseTarget(target_);
}

// Callers must return at once on null: the skip is already reported and the state loop must not
// run.
dmTEVBusTarget* AdapterAndHandle::targetOrSkip(benchmark::State& state) const {
  if (!adapter_.created() || !handle_.open()) {
    state.SkipWithError("create or open failed");
    return nullptr;
  }
  return handle_.get();
}

RawConnection::RawConnection(const std::string& url, bool put) : handle_(curl_easy_init()) {
  if (handle_ == nullptr) {
    throw std::runtime_error("curl_easy_init failed");
  }
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, append);
  // The callback gets this object back, so its address must stay fixed, which is why copying is
  // deleted.
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  // An empty Expect header keeps libcurl from sending Expect: 100-continue and waiting before a
  // body.
  headers_ = curl_slist_append(nullptr, "Expect:");
  if (put) {
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    // POST makes libcurl send POSTFIELDS as the body, and the custom request turns the method on
    // the wire into PUT.
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
}

RawConnection::~RawConnection() {
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
  if (reply_ != inlineReply_) {
    std::free(reply_);
  }
}

bool RawConnection::get() {
  return perform();
}

bool RawConnection::put(const char* body, std::size_t length) {
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
  return perform();
}

bool RawConnection::perform() {
  // Resets the reply but keeps any heap buffer, so a later reply of the same size allocates
  // nothing.
  replyLength_ = 0;
  reply_[0] = '\0';
  if (curl_easy_perform(handle_) != CURLE_OK) {
    return false;
  }
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  // Code 0 means no reply arrived; 300 and above count as failure.
  return code > 0 && code < 300;
}

std::size_t RawConnection::append(char* data, std::size_t size, std::size_t count, void* user) {
  auto* self = static_cast<RawConnection*>(user);
  const std::size_t n = size * count;
  const std::size_t needed = self->replyLength_ + n + 1;
  // Grows to exactly what is needed with the terminator: 1020 bytes held plus 10 arriving gives
  // 1031, above 1024, so the data moves to a 1031-byte heap block.
  if (needed > self->replyCapacity_) {
    char* grown = nullptr;
    if (self->reply_ == self->inlineReply_) {
      grown = static_cast<char*>(std::malloc(needed));
      if (grown != nullptr) {
        std::memcpy(grown, self->reply_, self->replyLength_);
      }
    } else {
      grown = static_cast<char*>(std::realloc(self->reply_, needed));
    }
    if (grown == nullptr) {
      // Returning less than n makes libcurl abort the transfer, so perform() reports failure.
      return 0;
    }
    self->reply_ = grown;
    self->replyCapacity_ = needed;
  }
  std::memcpy(self->reply_ + self->replyLength_, data, n);
  self->replyLength_ += n;
  self->reply_[self->replyLength_] = '\0';
  return n;
}

double SideTimes::medianCall() const {
  if (calls.empty()) {
    return 0;
  }
  std::vector<double> sorted = calls;
  // For an even count this is the upper of the two middle calls: with four calls, index 2 of the
  // sorted copy.
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  return *middle;
}

std::vector<SideTimes> alternate(benchmark::State& state, const std::vector<Side>& sides) {
  using Clock = std::chrono::steady_clock;
  std::vector<SideTimes> times(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (!sides[i].call()) {
      state.SkipWithError((sides[i].name + " failed").c_str());
      return times;
    }
    times[i].calls.reserve(static_cast<std::size_t>(state.max_iterations));
  }
  std::size_t first = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      // With three sides the orders run 0,1,2, then 1,2,0, then 2,0,1.
      const std::size_t i = (first + k) % sides.size();
      const auto start = Clock::now();
      const bool ok = sides[i].call();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        state.SkipWithError((sides[i].name + " failed").c_str());
        return times;
      }
      times[i].seconds += seconds;
      times[i].calls.push_back(seconds);
    }
    first = (first + 1) % sides.size();
  }
  return times;
}

void reportRates(benchmark::State& state, const std::vector<SideTimes>& times,
                 const char* firstRate, const char* secondRate) {
  // Rates are calls over total seconds: 10000 calls in 2 s give 5000 per second.
  const auto calls = static_cast<double>(times[0].calls.size());
  if (calls == 0 || times[0].seconds <= 0 || times[1].seconds <= 0) {
    return;
  }
  state.counters[firstRate] = calls / times[0].seconds;
  state.counters[secondRate] = calls / times[1].seconds;
  // The second side's median over the first's: 80 µs against 100 µs gives 0.8, the first side
  // being slower.
  state.counters["ratio"] = times[1].medianCall() / times[0].medianCall();
  state.counters["ratio_of_means"] = times[1].seconds / times[0].seconds;
}

}  // namespace dmtevbus::bench
