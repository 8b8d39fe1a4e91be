// The C side of the Python package's read benchmark (bench/python_reads.py):
// one configuration read through the adapter, timed here in C, so that the
// Python process measures the package against the same call without any
// Python in it, on the same target handle (the package's Target's) and the
// same server.
#include <dmTEVBus.h>

#include <chrono>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t benchTimedRead(
    dmTEVBusTarget* target, uint32_t first, uint32_t second, uint8_t flag, uint32_t* value,
    int64_t* nanoseconds) {
  const auto start = std::chrono::steady_clock::now();
  const int32_t status =
      dmTEVBusTargetGetConfigurationData(target, first, second, value, flag);
  *nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return status;
}
