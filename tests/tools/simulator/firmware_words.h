// Firmware images as the tests send them and as the simulator stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmtevbus::simulator::test {

// The words as a block write's body, e.g. "[1, -2]".
std::string wordArray(const std::vector<int32_t>& words);
// The stored image: each word as 4 bytes, least significant first.
std::string littleEndian(const std::vector<int32_t>& words);
// zlib's CRC-32 as the log shows it: eight lower-case hexadecimal digits.
std::string crcText(const std::string& bytes);

}  // namespace dmtevbus::simulator::test
