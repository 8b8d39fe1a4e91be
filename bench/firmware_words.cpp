/*
 * Builds the firmware path, a repeatable word sequence, and the bracketed text of the words
 * without any JSON library.
 */
#include "bench/firmware_words.h"

#include <charconv>

namespace dmtevbus::bench {

std::string writePath(std::uint32_t count) {
  return "/kinoVectorTEV/v1/firmware/Write/" + std::to_string(kDownloadId) + "/" +
         std::to_string(count);
}

std::vector<std::int32_t> makeWords(std::size_t count) {
  std::vector<std::int32_t> words(count);
  std::uint32_t state = 0x2545F491u;
  for (auto& word : words) {
    // A linear congruential step; unsigned wrap-around keeps it modulo 2^32, so every run yields
    // the same words.
    state = state * 1664525u + 1013904223u;
    word = static_cast<std::int32_t>(state);
  }
  return words;
}

void formatWords(const std::vector<std::int32_t>& words, std::string& text) {
  // Two brackets plus 13 bytes per word is an upper bound, so to_chars never reaches end.
  text.resize(2 + words.size() * 13);  // "-2147483648, " is the longest word
  char* out = text.data();
  char* const end = text.data() + text.size();
  *out++ = '[';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = std::to_chars(out, end, words[i]).ptr;
  }
  *out++ = ']';
  text.resize(static_cast<std::size_t>(out - text.data()));
}

}  // namespace dmtevbus::bench
