// The last requests the web server and the locator served, for the control
// API: a bounded ring, oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace dmtevbus::simulator {

struct RequestRecord {
  std::string time;    // when it arrived, UTC with milliseconds
  std::string server;  // "web" or "locator"
  std::string method;
  std::string path;    // the locator's: the service asked for
  int status = 0;      // 0: no reply was sent
  double ms = 0;       // from arrival to the end of the reply
  uint64_t fault = 0;  // the fault that fired, 0 for none
};

class RequestRing {
 public:
  static constexpr size_t kCapacity = 256;

  RequestRing() = default;
  RequestRing(const RequestRing&) = delete;
  RequestRing& operator=(const RequestRing&) = delete;

  // Drops the oldest when full.
  void add(RequestRecord record);
  std::vector<RequestRecord> list() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<RequestRecord> records_;
};

}  // namespace dmtevbus::simulator
