// Where trace text goes. Nothing in the library writes trace lines today; the
// interface is kept so that a destination can be swapped in when they come.
#pragma once

#include <cstdint>

namespace nDMTEVBUS120::nQVZERL000 {

class iTraceDestination {
 public:
  virtual ~iTraceDestination() = 0;
  // Writes at most length characters of text.
  virtual iTraceDestination& write(const char* text, uint32_t length) = 0;
  virtual iTraceDestination& write(const char* text) = 0;
  // Hands the destination two values of the caller's choosing (a level and a
  // mask, say); a destination may ignore them.
  virtual void configure(int32_t first, int32_t second) = 0;
  // Copies the destination's option text into buffer (capacity bytes, NUL
  // included); *size, when given, receives the text's full size.
  virtual char* getArguments(char* buffer, uint32_t capacity, uint32_t* size) = 0;
  // Whether the destination takes text now.
  virtual bool isAvailable() = 0;
  // Pushes out anything held back.
  virtual void flush() = 0;
  virtual const char* getName() = 0;
};

inline iTraceDestination::~iTraceDestination() = default;

}  // namespace nDMTEVBUS120::nQVZERL000
