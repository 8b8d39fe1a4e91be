// One target handle of the library, closed when it goes out of scope.
#pragma once

#include <dmTEVBus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dmtevbus::cli {

// Every call returns the library's status.
class Session {
 public:
  // Told each step of a flash (a stage begun, a block sent, a request
  // failed); returns false to cancel it.
  using Observer = std::function<bool(const dmTEVBusFlashStep& step)>;

  Session() = default;
  // Closes the handle if open() made one.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a handle for the host; requests need it to return 0. timeoutMs
  // bounds the open and then each request (0: no limit).
  int32_t open(const std::string& host, uint32_t timeoutMs);

  int32_t get(uint32_t first, uint32_t second, bool flag, uint32_t& value);
  int32_t set(uint32_t first, uint32_t second, uint32_t value, bool flag);
  int32_t supportsFirmware(uint32_t first, bool& supported);
  // The library's whole download, retries included; report tells what it
  // did.
  int32_t flash(uint32_t first, const std::vector<int32_t>& words, uint32_t blockWords,
                uint32_t retries, const Observer& observer, dmTEVBusFlashReport& report);
  // The last request's HTTP status, 0 if none came.
  int32_t lastHttpStatus() const;

 private:
  dmTEVBusTarget* target_ = nullptr;
};

}  // namespace dmtevbus::cli
