#include "tools/cli/number_text.h"

#include <charconv>

namespace dmtevbus::cli {

std::optional<uint32_t> parseUint32(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign, no blanks and no prefix for an unsigned type,
  // and reports values beyond the type's range.
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace dmtevbus::cli
