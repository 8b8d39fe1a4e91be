/*
 * POSIX version: the bytes go to a uniquely named temporary file beside the path, are synced to
 * disk, and then the temporary is renamed over the path. The temporary is removed on each failure
 * after it was created.
 */
#include "tools/simulator/state/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace dmtevbus::simulator {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& bytes) {
  // In the same directory, so that the rename cannot cross file systems.
  std::string temporary = path + ".XXXXXX";
  // mkostemp fills in the XXXXXX in place. O_CLOEXEC keeps the descriptor out of child processes.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    fail(errno, "cannot create a temporary file for " + path);
  }
  auto abandon = [&](const std::string& what) {
    // errno is saved before close and unlink, since either may change it.
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    fail(error, what);
  };
  // mkostemp makes the file private; these files are meant to be read.
  if (fchmod(fd, 0644) != 0) {
    abandon("cannot set the mode of " + temporary);
  }
  size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked, so it loops. A call interrupted by a signal is
    // retried.
    ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      abandon("cannot write " + temporary);
    }
    written += static_cast<size_t>(count);
  }
  if (fsync(fd) != 0) {
    abandon("cannot flush " + temporary);
  }
  if (close(fd) != 0) {
    // The descriptor is already released here, so abandon, which would close it again, is not
    // used.
    int error = errno;
    unlink(temporary.c_str());
    fail(error, "cannot close " + temporary);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    fail(error, "cannot rename " + temporary + " to " + path);
  }
}

}  // namespace dmtevbus::simulator
