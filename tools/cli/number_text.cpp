#include "tools/cli/number_text.h"

#include <charconv>
#include <string>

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

std::optional<uint32_t> parseSecondsAsMs(std::string_view text) {
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string digits{whole};
  if (point != std::string_view::npos) {
    std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 3) {
      return std::nullopt;
    }
    digits.append(fraction);
    digits.append(3 - fraction.size(), '0');
  } else {
    digits.append("000");
  }
  // An empty whole part (".5") is refused with the rest: parseUint32 reads
  // only what it is given, and the whole part must be there.
  if (whole.empty()) {
    return std::nullopt;
  }
  return parseUint32(digits);
}

}  // namespace dmtevbus::cli
