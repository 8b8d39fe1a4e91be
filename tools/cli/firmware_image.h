// Reads a firmware image file into the 32-bit words the target receives.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace dmtevbus::cli {

// The image cannot be flashed; what() says why, naming the file.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's bytes as little-endian 32-bit words. Throws ImageError when the
// file cannot be read, is not a regular file, is empty, or its size is not a
// multiple of 4 bytes.
std::vector<int32_t> readFirmwareImage(const std::string& path);

}  // namespace dmtevbus::cli
