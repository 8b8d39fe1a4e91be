#include "tools/cli/firmware_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dmtevbus::cli {

namespace {

constexpr size_t kWordBytes = 4;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw ImageError("cannot flash " + path + ": " + reason);
}

std::vector<unsigned char> readAll(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    refuse(path, std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    refuse(path, std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    refuse(path, "not a regular file");
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(status.st_size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      refuse(path, std::strerror(errno));
    }
    if (got == 0) {
      refuse(path, "the file became shorter while it was read");
    }
    filled += static_cast<size_t>(got);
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
