// Many create-request-delete cycles through the shared library leave the
// process's open descriptors and resident memory where they were. The
// fixtures that play the target run in a child process, so that what they
// keep (a record of every request) and the connections they hold do not
// count.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "dmTEVBus.h"
#include "tests/hardening/hardening_target.h"

namespace dmtevbus::testing {
namespace {

constexpr int kCycles = 10000;
constexpr int kWarmUpCycles = 200;
// Room for the allocator's own bookkeeping; a leak of one easy handle, one
// reply block or one socket buffer per cycle is far above it.
constexpr long kResidentSlackBytes = 2L << 20;

// Sanitizers hold freed blocks back, so resident memory tells nothing there;
// their own leak checks stand in.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif

int openDescriptors() {
  int count = 0;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) {
    return -1;
  }
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  ::closedir(directory);
  return count - 1;  // the directory being read
}

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A target served from a child process until this object goes away.
class TargetProcess {
 public:
  explicit TargetProcess(const std::string& replyBody) {
    int toParent[2];
    int toChild[2];
    if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      serve(replyBody, toParent[1], toChild[0]);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    done_ = toChild[1];
    char text[64] = {};
    std::size_t length = 0;
    while (length + 1 < sizeof text && ::read(toParent[0], text + length, 1) == 1 &&
           text[length] != '\n') {
      ++length;
    }
    ::close(toParent[0]);
    host_.assign(text, length);
  }
  ~TargetProcess() {
    ::close(done_);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  TargetProcess(const TargetProcess&) = delete;
  TargetProcess& operator=(const TargetProcess&) = delete;

  // Empty when the child could not set the target up.
  const std::string& host() const { return host_; }

 private:
  // In the child: serve, tell the parent the host text, and stop once the
  // parent closes its end.
  [[noreturn]] static void serve(const std::string& replyBody, int toParent, int toChild) {
    try {
      HardeningTarget target;
      target.answer(200, replyBody);
      const std::string line = std::string(target.host()) + "\n";
      if (::write(toParent, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char byte = 0;
        while (::read(toChild, &byte, 1) > 0) {
        }
      }
    } catch (...) {
    }
    ::_exit(0);
  }

  pid_t child_ = -1;
  int done_ = -1;
  std::string host_;
};

struct Usage {
  int descriptors;
  long resident;
};

Usage usage() {
  return {openDescriptors(), residentBytes()};
}

void expectUnchanged(const Usage& before, const Usage& after) {
  EXPECT_EQ(after.descriptors, before.descriptors);
  if (kResidentMemoryMeaningful) {
    EXPECT_LT(after.resident - before.resident, kResidentSlackBytes)
        << "resident memory grew from " << before.resident << " to " << after.resident;
  }
}

TEST(ResourceCycles, TenThousandCyclesLeaveDescriptorsAndMemoryAsTheyWere) {
  TargetProcess target("42");
  ASSERT_FALSE(target.host().empty());
  const char* host = target.host().c_str();
  const auto run = [host](int cycles) {
    for (int i = 0; i < cycles; ++i) {
      ASSERT_EQ(dmTEVBusCreateInstance(host), 0) << "cycle " << i;
      uint32_t value = 0;
      ASSERT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 1), 0) << "cycle " << i;
      ASSERT_EQ(value, 42u);
      ASSERT_EQ(dmTEVBusDeleteInstance(), 0);
    }
  };
  run(kWarmUpCycles);
  const Usage before = usage();
  run(kCycles);
  expectUnchanged(before, usage());
}

// Creating again while created replaces the connection: the earlier
// handle, reply block and libcurl start-up must not be left behind.
TEST(ResourceCycles, CreatingAgainWhileCreatedLeavesNothingBehind) {
  TargetProcess target(std::string(3000, ' ') + "42");  // a heap reply block each time
  ASSERT_FALSE(target.host().empty());
  const char* host = target.host().c_str();
  const auto run = [host](int cycles) {
    for (int i = 0; i < cycles; ++i) {
      for (int create = 0; create < 2; ++create) {
        ASSERT_EQ(dmTEVBusCreateInstance(host), 0) << "cycle " << i;
        uint32_t value = 0;
        ASSERT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 1), 0) << "cycle " << i;
      }
      ASSERT_EQ(dmTEVBusDeleteInstance(), 0);
    }
  };
  run(kWarmUpCycles);
  const Usage before = usage();
  run(kCycles / 5);
  expectUnchanged(before, usage());
}

}  // namespace
}  // namespace dmtevbus::testing
