// One connection to a target through the library, closed when it goes out
// of scope.
#pragma once

#include <cstdint>
#include <string>

namespace dmtevbus::cli {

// The library keeps one connection per process, so at most one Session may
// exist at a time. Every call returns the library's status.
class Session {
 public:
  Session() = default;
  // Deletes the connection if create() made one.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Creates the library's connection to the host; requests need it to
  // return 0.
  int32_t create(const std::string& host);

  int32_t get(uint32_t first, uint32_t second, bool flag, uint32_t& value);
  int32_t set(uint32_t first, uint32_t second, uint32_t value, bool flag);
  int32_t supportsFirmware(uint32_t first, bool& supported);
  int32_t startFirmware(uint32_t first);
  int32_t writeFirmware(uint32_t first, const int32_t* words, uint32_t count);
  int32_t stopFirmware(uint32_t first);

 private:
  bool created_ = false;
};

}  // namespace dmtevbus::cli
