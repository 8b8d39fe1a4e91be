// The destination that hands text to the debugger output.
#pragma once

#include "trace/trace_destination.h"

namespace nDMTEVBUS120::nQVZERL000 {

class tConsoleTraceDestination : public iTraceDestination {
 public:
  constexpr tConsoleTraceDestination() = default;
  ~tConsoleTraceDestination() override = default;

  iTraceDestination& write(const char* text, uint32_t length) override;
  iTraceDestination& write(const char* text) override;
  void configure(int32_t first, int32_t second) override;
  char* getArguments(char* buffer, uint32_t capacity, uint32_t* size) override;
  bool isAvailable() override;
  void flush() override;
  const char* getName() override;
};

// Formats into a 512-byte buffer of the call, cutting longer text, and hands
// the result (at most 511 characters) to the configuration's output routine.
void writeFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nDMTEVBUS120::nQVZERL000
