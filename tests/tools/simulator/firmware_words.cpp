/*
 * Turns a list of signed 32-bit words into the forms a firmware test compares: the JSON text of a
 * block write, the stored image of four little-endian bytes per word, and that image's zlib CRC-32
 * as text.
 */
#include "tests/tools/simulator/firmware_words.h"

#include <zlib.h>

#include <cstdio>

namespace dmtevbus::simulator::test {

std::string wordArray(const std::vector<int32_t>& words) {
  std::string text = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(words[i]);
  }
  return text + "]";
}

std::string littleEndian(const std::vector<int32_t>& words) {
  std::string bytes;
  for (int32_t word : words) {
    // Converting to unsigned makes the shifts well defined for negative words: -2 becomes
    // 0xFFFFFFFE and is stored as FE FF FF FF.
    auto bits = static_cast<uint32_t>(word);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
  }
  return bytes;
}

std::string crcText(const std::string& bytes) {
  char text[16];
  std::snprintf(
      text, sizeof text, "%08lx",
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

}  // namespace dmtevbus::simulator::test
