#include "tools/cli/firmware_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace dmtevbus::cli {

namespace {

constexpr size_t kWordBytes = 4;
constexpr size_t kReadChunk = 64 * 1024;

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw ImageError("cannot flash " + path + ": " + reason);
}

// Standard C files, which POSIX systems and Windows both have; the file is
// read to its end, so a size taken beforehand cannot go stale.
std::vector<unsigned char> readAll(const std::string& path) {
  std::error_code error;
  // The path is UTF-8 (on Windows through the program's manifest); a plain
  // std::string would be read in the C runtime's code page there.
  std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::u8path(path), error);
  if (error) {
    refuse(path, error.message());
  }
  if (!std::filesystem::is_regular_file(status)) {
    refuse(path, "not a regular file");
  }
  errno = 0;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
  if (!file) {
    refuse(path, errno != 0 ? std::strerror(errno) : "it cannot be opened");
  }
  std::vector<unsigned char> bytes;
  for (;;) {
    size_t filled = bytes.size();
    bytes.resize(filled + kReadChunk);
    size_t got = std::fread(bytes.data() + filled, 1, kReadChunk, file.get());
    bytes.resize(filled + got);
    if (got < kReadChunk) {
      break;
    }
  }
  if (std::ferror(file.get())) {
    refuse(path, "it could not be read to its end");
  }
  return bytes;
}

}  // namespace

std::vector<int32_t> readFirmwareImage(const std::string& path) {
  std::vector<unsigned char> bytes = readAll(path);
  if (bytes.empty()) {
    refuse(path, "the image is empty");
  }
  if (bytes.size() % kWordBytes != 0) {
    refuse(path, "its size (" + std::to_string(bytes.size()) +
                     " bytes) is not a multiple of 4 bytes, so it is not made of 32-bit words");
  }
  std::vector<int32_t> words(bytes.size() / kWordBytes);
  for (size_t i = 0; i < words.size(); ++i) {
    const unsigned char* b = bytes.data() + i * kWordBytes;
    // Assembled byte by byte so the result does not depend on the host's
    // byte order.
    uint32_t word =
        uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    std::memcpy(&words[i], &word, sizeof word);
  }
  return words;
}

}  // namespace dmtevbus::cli
