/*
 * Formats trace text into a stack buffer of the call and hands it to the configuration's output
 * routine. The write with a length turns that length into a printf precision, so text without a
 * terminator stops there. getArguments copies a fixed option text under the capacity rule.
 */
#include "trace/console_trace_destination.h"

#include <cstdarg>
#include <cstdio>

#include "trace/trace_configuration.h"

namespace nDMTEVBUS120::nQVZERL000 {
namespace {

constexpr std::size_t kFormatBufferSize = 512;
constexpr char kArguments[] = " --destination zerl";
constexpr uint32_t kArgumentsSize = sizeof kArguments;  // 20, NUL included

}  // namespace

void writeFormatted(const char* format, ...) {
  char buffer[kFormatBufferSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // The buffer ends in a NUL whatever vsnprintf returned.
  buffer[kFormatBufferSize - 1] = '\0';
  kTraceConfiguration.output(buffer);
}

iTraceDestination& tConsoleTraceDestination::write(const char* text, uint32_t length) {
  // More than the buffer holds would be cut anyway; a precision above
  // INT_MAX would make the formatting fail and write nothing.
  if (length > kFormatBufferSize - 1) {
    length = kFormatBufferSize - 1;
  }
  char format[16];
  // For example, length 5 gives the format "%.5s", which reads and prints at most five characters
  // of text.
  std::snprintf(format, sizeof format, "%%.%us", static_cast<unsigned>(length));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  writeFormatted(format, text != nullptr ? text : "");
#pragma GCC diagnostic pop
  return *this;
}

iTraceDestination& tConsoleTraceDestination::write(const char* text) {
  writeFormatted("%s", text != nullptr ? text : "");
  return *this;
}

void tConsoleTraceDestination::configure(int32_t, int32_t) {}

// *size is set before the buffer check, so a caller can ask only for the size by passing no
// buffer.
char* tConsoleTraceDestination::getArguments(char* buffer, uint32_t capacity, uint32_t* size) {
  if (size != nullptr) {
    *size = kArgumentsSize;
  }
  if (buffer == nullptr) {
    return nullptr;
  }
  if (capacity == 0) {
    return buffer;
  }
  uint32_t copied = 0;
  while (copied < capacity && copied < kArgumentsSize) {
    buffer[copied] = kArguments[copied];
    ++copied;
  }
  // With capacity 8, eight bytes are copied and the eighth becomes the NUL, leaving " --dest";
  // with capacity 20 or more, the copied NUL already ends the text.
  buffer[capacity - 1] = '\0';
  // The copied NUL when the whole text fitted, else just past the buffer.
  return copied == kArgumentsSize ? buffer + kArgumentsSize - 1 : buffer + capacity;
}

bool tConsoleTraceDestination::isAvailable() {
  return true;
}

void tConsoleTraceDestination::flush() {}

const char* tConsoleTraceDestination::getName() {
  return "qvsdbg_printf";
}

}  // namespace nDMTEVBUS120::nQVZERL000
