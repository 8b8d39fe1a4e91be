// WinsockUsers starts the socket library and opens the wake handle for the
// first user only, and undoes both for the last.
#include "discovery/winsock_users.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/socket_gate.h"

namespace dmtevbus {
namespace {

using platform::SocketCall;

// Counts the calls the gate sees and fails those named in failing.
struct CallCounts {
  // The counters are static so that the plain function gate can reach them, and atomic because
  // every thread in the many-threads test goes through the gate at once.
  static inline std::atomic<int> startUps{0};
  static inline std::atomic<int> cleanUps{0};
  static inline std::atomic<int> wakeHandles{0};
  static inline std::atomic<unsigned> failing{0};  // bit per SocketCall

  // Counting comes before the check, so a refused call is still counted. The call passes unless
  // its bit is set, so with failing = 1u << kCleanUp only clean-up returns false.
  static bool gate(SocketCall call) {
    switch (call) {
      case SocketCall::kStartUp:
        ++startUps;
        break;
      case SocketCall::kCleanUp:
        ++cleanUps;
        break;
      case SocketCall::kCreateWakeHandle:
        ++wakeHandles;
        break;
      // Socket opens and connects go uncounted, but a bit set for them still makes them fail.
      case SocketCall::kOpenSocket:
      case SocketCall::kConnect:
        break;
    }
    return (failing.load() & (1u << static_cast<unsigned>(call))) == 0;
  }
  // This replaces the whole set of failing calls, so fail({}) makes every call pass again.
  static void fail(const std::vector<SocketCall>& calls) {
    unsigned bits = 0;
    for (const SocketCall call : calls) {
      bits |= 1u << static_cast<unsigned>(call);
    }
    failing = bits;
  }
};

class WinsockUserCount : public ::testing::Test {
 protected:
  // WinsockUsers is reached only through static calls, so its record carries from test to test.
  // The assertion stops a test from building on a user that an earlier test left behind.
  void SetUp() override {
    CallCounts::startUps = 0;
    CallCounts::cleanUps = 0;
    CallCounts::wakeHandles = 0;
    CallCounts::failing = 0;
    platform::setSocketCallGate(CallCounts::gate);
    ASSERT_EQ(WinsockUsers::usersCount(), 0u);
  }
  void TearDown() override { platform::setSocketCallGate(nullptr); }

  // No users, no started library and no wake handle together make the idle state that every test
  // must end in.
  static void expectIdle() {
    EXPECT_EQ(WinsockUsers::usersCount(), 0u);
    EXPECT_FALSE(WinsockUsers::started());
    EXPECT_EQ(WinsockUsers::wakeSocket(), platform::kInvalidWakeHandle);
  }
};

// The second acquire only adds a user: one start-up and one wake handle show that both happen for
// the first user alone.
TEST_F(WinsockUserCount, NestedUsersStartAndCleanUpOnce) {
  ASSERT_TRUE(WinsockUsers::acquire());
  ASSERT_TRUE(WinsockUsers::acquire());
  EXPECT_EQ(WinsockUsers::usersCount(), 2u);
  EXPECT_TRUE(WinsockUsers::started());
  EXPECT_NE(WinsockUsers::wakeSocket(), platform::kInvalidWakeHandle);
  EXPECT_EQ(CallCounts::startUps, 1);
  EXPECT_EQ(CallCounts::wakeHandles, 1);

  // Dropping from two users to one keeps the wake handle and makes no clean-up call.
  EXPECT_TRUE(WinsockUsers::release());
  EXPECT_EQ(WinsockUsers::usersCount(), 1u);
  EXPECT_NE(WinsockUsers::wakeSocket(), platform::kInvalidWakeHandle);
  EXPECT_EQ(CallCounts::cleanUps, 0);

  EXPECT_TRUE(WinsockUsers::release());
  expectIdle();
  EXPECT_EQ(CallCounts::cleanUps, 1);
}

// With no users, release returns false and touches neither the count nor the library.
TEST_F(WinsockUserCount, ReleaseWithoutUsersIsRefused) {
  EXPECT_FALSE(WinsockUsers::release());
  expectIdle();
  EXPECT_EQ(CallCounts::cleanUps, 0);
}

struct AcquireFailure {
  const char* name;
  std::vector<SocketCall> failing;
  // The expected count of clean-up calls, which includes one that the gate refused.
  int cleanUps;       // clean-ups the failed acquire made
  bool stillStarted;  // the library stays marked started
};
void PrintTo(const AcquireFailure& c, std::ostream* out) {
  *out << c.name;
}

class FailedAcquire : public WinsockUserCount,
                      public ::testing::WithParamInterface<AcquireFailure> {};

// The failed acquire must roll back to no user. The second acquire, with nothing failing, shows
// the record still works.
TEST_P(FailedAcquire, LeavesNoUserAndRecoversOnTheNextAcquire) {
  CallCounts::fail(GetParam().failing);
  EXPECT_FALSE(WinsockUsers::acquire());
  EXPECT_EQ(WinsockUsers::usersCount(), 0u);
  EXPECT_EQ(WinsockUsers::wakeSocket(), platform::kInvalidWakeHandle);
  EXPECT_EQ(WinsockUsers::started(), GetParam().stillStarted);
  EXPECT_EQ(CallCounts::cleanUps, GetParam().cleanUps);

  // A library left started is not started a second time.
  CallCounts::fail({});
  const int startUpsBefore = CallCounts::startUps;
  ASSERT_TRUE(WinsockUsers::acquire());
  // A library left marked started is reused, so the start-up count rises by 0 instead of 1.
  EXPECT_EQ(CallCounts::startUps - startUpsBefore, GetParam().stillStarted ? 0 : 1);
  EXPECT_TRUE(WinsockUsers::release());
  expectIdle();
}

// A failed start-up needs no clean-up. A failed wake handle after start-up is undone by one
// clean-up. If that clean-up fails too, the library stays marked started.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedAcquire,
    ::testing::Values(AcquireFailure{"StartUp", {SocketCall::kStartUp}, 0, false},
                      AcquireFailure{"WakeHandle", {SocketCall::kCreateWakeHandle}, 1, false},
                      AcquireFailure{"WakeHandleThenCleanUp",
                                     {SocketCall::kCreateWakeHandle, SocketCall::kCleanUp},
                                     1,
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed clean-up leaves the record stuck at one user for good, so it runs
// in a child process.
TEST_F(WinsockUserCount, FailedCleanUpKeepsTheLastUser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child checks the state itself and reports it through both its exit code and its stderr
  // text, and the parent matches both.
  EXPECT_EXIT(
      {
        platform::setSocketCallGate(CallCounts::gate);
        bool ok = WinsockUsers::acquire();
        CallCounts::fail({SocketCall::kCleanUp});
        ok = ok && !WinsockUsers::release();
        ok = ok && WinsockUsers::usersCount() == 1u && WinsockUsers::started() &&
             WinsockUsers::wakeSocket() == platform::kInvalidWakeHandle;
        // Without a wake handle a further release changes nothing.
        CallCounts::fail({});
        ok = ok && !WinsockUsers::release() && WinsockUsers::usersCount() == 1u;
        std::fprintf(stderr, ok ? "as expected\n" : "unexpected state\n");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "as expected");
}

// 8 threads of 500 acquire/release rounds race the first-user and last-user transitions many times
// over.
TEST_F(WinsockUserCount, ManyThreadsLeaveTheLibraryCleanedUp) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&failures] {
      for (int round = 0; round < kRounds; ++round) {
        if (!WinsockUsers::acquire()) {
          ++failures;
          continue;
        }
        if (WinsockUsers::wakeSocket() == platform::kInvalidWakeHandle) {
          ++failures;
        }
        if (!WinsockUsers::release()) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, 0);
  expectIdle();
  // The count may exceed one because the record can go idle between rounds. Each start-up must
  // still be paired with exactly one clean-up and one wake handle.
  EXPECT_GE(CallCounts::startUps, 1);
  EXPECT_EQ(CallCounts::startUps, CallCounts::cleanUps);
  EXPECT_EQ(CallCounts::startUps, CallCounts::wakeHandles);
}

}  // namespace
}  // namespace dmtevbus
