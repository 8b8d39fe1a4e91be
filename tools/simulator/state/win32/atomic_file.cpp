/*
 * Replaces a file's content by writing the bytes to a fresh temporary file in the same directory,
 * flushing it, and then moving it over the target. On any failure the temporary file is deleted
 * and a std::system_error carrying the Windows error code is thrown.
 */
#include "tools/simulator/state/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace dmtevbus::simulator {

namespace {

[[noreturn]] void fail(DWORD error, const std::string& what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// A name no other writer in this process or another one picks.
std::string temporaryName(const std::string& path) {
  // Atomic so that threads writing at once draw different numbers; the process id keeps processes
  // apart.
  static std::atomic<unsigned> counter{0};
  return path + "." + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) +
         ".tmp";
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::string& bytes) {
  // In the same directory, so that the move cannot cross volumes.
  std::string temporary = temporaryName(path);
  // CREATE_NEW fails rather than opening a file that already has this name.
  HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fail(::GetLastError(), "cannot create a temporary file for " + path);
  }
  auto abandon = [&](const std::string& what) {
    // The error is read before the cleanup calls can replace it.
    DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::DeleteFileA(temporary.c_str());
    fail(error, what);
  };
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD count = 0;
    // WriteFile takes a DWORD count, so writes go in chunks of at most 1 GiB: 3 GiB takes three
    // writes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    if (!::WriteFile(file, bytes.data() + written, chunk, &count, nullptr)) {
      abandon("cannot write " + temporary);
    }
    written += count;
  }
  if (!::FlushFileBuffers(file)) {
    abandon("cannot flush " + temporary);
  }
  if (!::CloseHandle(file)) {
    DWORD error = ::GetLastError();
    ::DeleteFileA(temporary.c_str());
    fail(error, "cannot close " + temporary);
  }
  // Replaces an existing target, and returns only once the move has reached the disk.
  if (!::MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = ::GetLastError();
    ::DeleteFileA(temporary.c_str());
    fail(error, "cannot rename " + temporary + " to " + path);
  }
}

}  // namespace dmtevbus::simulator
