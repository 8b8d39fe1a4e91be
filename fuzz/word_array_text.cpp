// Arbitrary words, four input bytes each in little-endian order (a short
// tail is left out), written as a block's body text without cJSON and
// compared with cJSON's print of the same words, byte for byte; the text
// must also stay inside the buffer sized for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/request_bodies.h"
#include "client/word_array_text.h"
#include "platform/memory.h"

using namespace dmtevbus;

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto count = static_cast<uint32_t>(size / 4);
  std::vector<int32_t> words(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = data + 4 * i;
    words[i] = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                    uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
  }

  std::size_t length = 0;
  char* text = newWordArrayText(words.data(), count, &length);
  check(text != nullptr);
  check(length < wordArrayTextCapacity(count) && text[length] == '\0');

  cJSON* tree = buildWordArrayBody(words.data(), count);
  char* expected = tree != nullptr ? printBody(tree) : nullptr;
  check(expected != nullptr);
  check(std::strlen(expected) == length && std::memcmp(expected, text, length) == 0);

  cJSON_free(expected);
  cJSON_Delete(tree);
  platform::freeMemory(text);
  return 0;
}
