#include "client/word_array_text.h"

#include <charconv>
#include <cstdint>

#include "platform/memory.h"

namespace dmtevbus {
namespace {

constexpr std::size_t kLongestWord = 11;  // "-2147483648"
constexpr std::size_t kSeparator = 2;     // ", "
constexpr std::size_t kBrackets = 2;
constexpr std::size_t kTerminator = 1;

}  // namespace

std::size_t wordArrayTextCapacity(uint32_t count) {
  // In 64 bits no count can overflow; a 32-bit size_t can be too small.
  const uint64_t separators = count > 0 ? count - 1u : 0u;
  const uint64_t capacity =
      kBrackets + kTerminator + uint64_t{count} * kLongestWord + separators * kSeparator;
  return capacity <= SIZE_MAX ? static_cast<std::size_t>(capacity) : 0;
}

std::size_t writeWordArrayText(const int32_t* words, uint32_t count, char* text) {
  // cJSON prints a number with "%1.15g", which for every int32_t (ten
  // digits at most, exact as a double) is its plain decimal: no exponent,
  // no point, a minus sign only when negative.
  char* out = text;
  char* const end = text + wordArrayTextCapacity(count);
  *out++ = '[';
  if (count > 0) {
    out = std::to_chars(out, end, words[0]).ptr;
    for (uint32_t i = 1; i < count; ++i) {
      out[0] = ',';
      out[1] = ' ';
      out = std::to_chars(out + kSeparator, end, words[i]).ptr;
    }
  }
  *out++ = ']';
  *out = '\0';
  return static_cast<std::size_t>(out - text);
}

char* newWordArrayText(const int32_t* words, uint32_t count, std::size_t* length) {
  const std::size_t capacity = wordArrayTextCapacity(count);
  if (capacity == 0) {
    return nullptr;
  }
  auto* text = static_cast<char*>(platform::allocateMemory(capacity));
  if (text != nullptr) {
    *length = writeWordArrayText(words, count, text);
  }
  return text;
}

}  // namespace dmtevbus
