#include "trace/header_pieces.h"

#include <cstring>

namespace nDMTEVBUS120::nQVZERL000 {
namespace {

constexpr char kComponentName[] = "dmTEVBus";
constexpr std::size_t kLongestField = 64;

// Copies text into position under the capacity rule: what does not fit is
// cut so that the last byte of the capacity holds the terminator.
char* writeBounded(char* position, uint32_t capacity, const char* text, std::size_t length) {
  if (capacity == 0) {
    return position;
  }
  const std::size_t kept = length < capacity ? length : capacity - 1;
  std::memcpy(position, text, kept);
  position[kept] = '\0';
  return position + kept;
}

char* writeText(char* position, uint32_t capacity, const char* text) {
  return writeBounded(position, capacity, text, std::strlen(text));
}

// Right-aligned in width characters: filled on the left, or only the last
// width characters when the text is longer.
char* writeRightAligned(char* position, uint32_t capacity, const char* text, uint32_t width,
                        char fill) {
  char field[kLongestField];
  const std::size_t length = std::strlen(text);
  const std::size_t fieldWidth = width < kLongestField ? width : kLongestField;
  if (length < fieldWidth) {
    std::memset(field, fill, fieldWidth - length);
    std::memcpy(field + fieldWidth - length, text, length);
  } else {
    std::memcpy(field, text + length - fieldWidth, fieldWidth);
  }
  return writeBounded(position, capacity, field, fieldWidth);
}

}  // namespace

char* writeOpening(char* position, uint32_t capacity, const tTraceLocation&) {
  return writeText(position, capacity, "[");
}

char* writeComponent(char* position, uint32_t capacity, const tTraceLocation&) {
  return writeRightAligned(position, capacity, kComponentName, kTraceConfiguration.componentWidth,
                           ' ');
}

char* writeSeparator(char* position, uint32_t capacity, const tTraceLocation&) {
  return writeText(position, capacity, "|");
}

char* writeLocationName(char* position, uint32_t capacity, const tTraceLocation& location) {
  return writeRightAligned(position, capacity, location.name != nullptr ? location.name : "",
                           kTraceConfiguration.locationNameWidth, ' ');
}

char* writeLocationNumber(char* position, uint32_t capacity, const tTraceLocation& location) {
  // Decimal digits, most significant first; 0 has none and is all fill.
  char digits[16];
  std::size_t count = 0;
  char reversed[16];
  for (auto value = static_cast<uint32_t>(location.number); value != 0; value /= 10) {
    reversed[count++] = static_cast<char>('0' + value % 10);
  }
  for (std::size_t i = 0; i < count; ++i) {
    digits[i] = reversed[count - 1 - i];
  }
  digits[count] = '\0';
  return writeRightAligned(position, capacity, digits, kTraceConfiguration.locationNumberWidth,
                           '0');
}

char* writeClosing(char* position, uint32_t capacity, const tTraceLocation&) {
  return writeText(position, capacity, "] ");
}

}  // namespace nDMTEVBUS120::nQVZERL000
