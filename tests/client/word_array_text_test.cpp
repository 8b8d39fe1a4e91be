// The word array's text written without cJSON against cJSON's own print of
// the same words: edge words, random arrays of many lengths, the size of the
// buffer and a failed allocation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "client/request_bodies.h"
#include "client/word_array_text.h"
#include "platform/memory.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus {
namespace {

using testing::CountedMemory;
using testing::failFrom;
using testing::Seams;

std::string printedByJson(const std::vector<int32_t>& words) {
  cJSON* tree = buildWordArrayBody(words.data(), static_cast<uint32_t>(words.size()));
  char* text = tree != nullptr ? printBody(tree) : nullptr;
  std::string result = text != nullptr ? text : "<no text>";
  cJSON_free(text);
  cJSON_Delete(tree);
  return result;
}

// Written into a buffer of exactly the capacity, with a guard byte behind it.
std::string written(const std::vector<int32_t>& words) {
  const auto count = static_cast<uint32_t>(words.size());
  const std::size_t capacity = wordArrayTextCapacity(count);
  std::vector<char> buffer(capacity + 1, '#');
  const std::size_t length = writeWordArrayText(words.data(), count, buffer.data());
  EXPECT_LT(length, capacity);
  EXPECT_EQ(buffer[length], '\0');
  EXPECT_EQ(buffer[capacity], '#') << "written past the capacity";
  return std::string(buffer.data(), length);
}

// Every width of decimal, each side of each power of ten, and the ends of
// the range, where a sign or a digit count would go wrong first.
std::vector<int32_t> edgeWords() {
  std::vector<int32_t> words = {0, INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1};
  for (int64_t power = 1; power <= INT32_MAX; power *= 10) {
    for (int64_t near : {power - 1, power, power + 1}) {
      if (near <= INT32_MAX) {
        words.push_back(static_cast<int32_t>(near));
        words.push_back(static_cast<int32_t>(-near));
      }
    }
  }
  return words;
}

TEST(WordArrayText, EachEdgeWordAloneAndAllTogetherIsCjsonsText) {
  const std::vector<int32_t> edges = edgeWords();
  for (const int32_t word : edges) {
    EXPECT_EQ(written({word}), printedByJson({word})) << word;
  }
  EXPECT_EQ(written(edges), printedByJson(edges));
  EXPECT_EQ(written({}), "[]");
  EXPECT_EQ(written({INT32_MIN, -1, 0}), "[-2147483648, -1, 0]");
}

TEST(WordArrayText, RandomArraysOfManyLengthsAreCjsonsText) {
  std::mt19937 random(20261213);
  // Every bit pattern, and short numbers, whose text is shorter than the
  // buffer by the most.
  std::uniform_int_distribution<int32_t> anyWord(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> smallWord(-20, 20);
  for (const uint32_t count : {0u, 1u, 2u, 255u, 256u, 4097u, 65536u}) {
    for (auto* distribution : {&anyWord, &smallWord}) {
      std::vector<int32_t> words(count);
      for (int32_t& word : words) {
        word = (*distribution)(random);
      }
      EXPECT_EQ(written(words), printedByJson(words)) << count << " words";
    }
  }
}

TEST(WordArrayText, TheCapacityHoldsTheLongestTextExactly) {
  for (const uint32_t count : {0u, 1u, 2u, 256u}) {
    const std::vector<int32_t> longest(count, INT32_MIN);
    EXPECT_EQ(written(longest).size() + 1, wordArrayTextCapacity(count)) << count;
  }
  // Far past any block, the sum still must not wrap: where a size_t cannot
  // hold it there is no capacity at all.
  const uint64_t most = 3 + uint64_t{UINT32_MAX} * 11 + (uint64_t{UINT32_MAX} - 1) * 2;
  EXPECT_EQ(wordArrayTextCapacity(UINT32_MAX),
            most <= SIZE_MAX ? static_cast<std::size_t>(most) : 0);
}

TEST(WordArrayText, OneBlockFromTheLibraryAllocatorAndNoneWhenItFails) {
  const int32_t words[] = {7, -8, 9};
  {
    CountedMemory allocations(Seams::kBoth);
    std::size_t length = 0;
    char* text = newWordArrayText(words, 3, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "[7, -8, 9]");
    EXPECT_EQ(allocations.made(), 1);
    platform::freeMemory(text);
    EXPECT_EQ(allocations.live(), 0);
  }
  CountedMemory allocations(Seams::kBoth, failFrom(1));
  std::size_t length = 99;
  EXPECT_EQ(newWordArrayText(words, 3, &length), nullptr);
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(allocations.live(), 0);
}

}  // namespace
}  // namespace dmtevbus
