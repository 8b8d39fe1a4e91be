// A firmware block's body text written straight from the words, without
// cJSON's tree: byte for byte what cJSON's formatted print of the word array
// gives ("[1, -2, 300]", "[]"), in one buffer sized from the count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmtevbus {

// The most bytes the text of count words can take, its terminator included:
// "-2147483648" for every word, ", " between two. 0 when that is more than
// a size_t can hold.
std::size_t wordArrayTextCapacity(uint32_t count);

// Writes the text of count words into text, which holds at least
// wordArrayTextCapacity(count) bytes, terminates it and returns its length.
std::size_t writeWordArrayText(const int32_t* words, uint32_t count, char* text);

// The text in a block of its own from platform/memory.h (freed with
// platform::freeMemory), its length in *length; null when the block cannot be
// allocated.
char* newWordArrayText(const int32_t* words, uint32_t count, std::size_t* length);

}  // namespace dmtevbus
