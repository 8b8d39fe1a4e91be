// The trace-line header pieces and the console destination's getArguments,
// with arbitrary location names, numbers and capacities. Every buffer is
// exactly as large as the capacity given, so any write beyond it is caught.
// Input: two bytes of capacity, four of location number, one of flags, then
// the location name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "trace/console_trace_destination.h"
#include "trace/header_pieces.h"
#include "trace/trace_configuration.h"

using namespace nDMTEVBUS120::nQVZERL000;

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::string rightAligned(const std::string& text, std::size_t width, char fill) {
  if (text.size() < width) {
    return std::string(width - text.size(), fill) + text;
  }
  return text.substr(text.size() - width);
}

// The whole header, written out from the format rather than from the pieces.
std::string expectedHeader(const std::string& name, int32_t number) {
  const std::string digits = number == 0 ? "" : std::to_string(static_cast<uint32_t>(number));
  return "[" + rightAligned("dmTEVBus", 10, ' ') + "|" + rightAligned(name, 32, ' ') + "|" +
         rightAligned(digits, 4, '0') + "] ";
}

// Runs one piece into a buffer of exactly capacity bytes; checks the
// capacity rule and returns what it wrote.
std::string runPiece(tHeaderPiece piece, uint32_t capacity, const tTraceLocation& location) {
  const std::unique_ptr<char[]> buffer(new char[capacity == 0 ? 1 : capacity]);
  char* const end = piece(buffer.get(), capacity, location);
  if (capacity == 0) {
    check(end == buffer.get());
    return {};
  }
  check(end >= buffer.get() && end < buffer.get() + capacity);
  check(*end == '\0');
  check(std::strlen(buffer.get()) == static_cast<std::size_t>(end - buffer.get()));
  return std::string(buffer.get(), end);
}

void checkGetArguments(uint32_t capacity, bool nullBuffer, bool nullSize) {
  static const std::string kText = " --destination zerl";
  tConsoleTraceDestination destination;
  const std::unique_ptr<char[]> storage(new char[capacity == 0 ? 1 : capacity]);
  char* const buffer = nullBuffer ? nullptr : storage.get();
  uint32_t size = 0;
  char* const result = destination.getArguments(buffer, capacity, nullSize ? nullptr : &size);
  check(nullSize || size == kText.size() + 1);
  if (buffer == nullptr) {
    check(result == nullptr);
    return;
  }
  if (capacity == 0) {
    check(result == buffer);
    return;
  }
  check(buffer[capacity - 1] == '\0');
  if (capacity >= kText.size() + 1) {
    check(result == buffer + kText.size());
    check(std::string(buffer) == kText);
  } else {
    check(result == buffer + capacity);
    check(std::string(buffer) == kText.substr(0, capacity - 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 7) {
    return 0;
  }
  const uint32_t capacity = static_cast<uint32_t>(data[0] | (data[1] << 8)) % 512;
  int32_t number = 0;
  std::memcpy(&number, data + 2, sizeof number);
  const uint8_t flags = data[6];
  // The name ends at its first zero byte, as a C string does.
  const std::string name(std::string(reinterpret_cast<const char*>(data + 7), size - 7).c_str());
  const tTraceLocation location = {(flags & 4) != 0 ? nullptr : name.c_str(), number};
  const std::string shownName = location.name != nullptr ? name : "";

  // Each piece on its own.
  std::string whole;
  for (const tHeaderPiece* piece = kTraceConfiguration.headerStart; *piece != nullptr; ++piece) {
    const std::string full = runPiece(*piece, 1024, location);
    const std::string cut = runPiece(*piece, capacity, location);
    check(cut == full.substr(0, capacity == 0 ? 0 : capacity - 1));
    whole += full;
  }
  if (number >= 0) {
    check(whole == expectedHeader(shownName, number));
  }

  // The whole header under the capacity: the full header cut to fit.
  const std::unique_ptr<char[]> buffer(new char[capacity == 0 ? 1 : capacity]);
  char* const end = writeTraceHeader(buffer.get(), capacity, location);
  if (capacity == 0) {
    check(end == buffer.get());
  } else {
    check(std::string(buffer.get(), end) == whole.substr(0, capacity - 1));
    check(*end == '\0');
  }

  checkGetArguments(capacity % 64, (flags & 1) != 0, (flags & 2) != 0);
  return 0;
}
