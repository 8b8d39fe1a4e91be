// Many threads acquiring the socket library, asking the locator and
// releasing, all at once: every query gets its own answer and the library
// ends cleaned up. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "discovery/service_locator.h"
#include "discovery/winsock_users.h"
#include "tests/support/locator/fake_locator.h"

namespace dmtevbus::testing {
namespace {

// Every FakeLocator and ClaimedAddress in this test is built from this same octet.
constexpr int kOctet = 6;
constexpr int kThreads = 8;
constexpr int kRounds = 25;

TEST(ConcurrentQueries, ThreadsAcquireQueryAndReleaseTogether) {
  // Two targets with different answers, and one where nothing listens.
  FakeLocator http(kOctet);
  // This locator gives the same answer to every service, so the http attempt of kHttpThenHttps
  // finds port 8001 at once.
  http.setDefaultAnswer(LocatorAnswer{"Port=8001\r\n"});
  FakeLocator https(kOctet);
  // Its http answer carries no port, so the search goes on to https and gets 8443 with scheme
  // "https".
  https.answerService("http", LocatorAnswer{"Status=none\r\n"});
  https.answerService("https", LocatorAnswer{"Mapping=8443\r\n"});
  // The address is claimed but nothing listens on it, so the query must end as
  // kLocatorUnreachable.
  ClaimedAddress silent(kOctet);
  silent.stopListening();

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (!WinsockUsers::acquire()) {
          ++wrong;
          continue;
        }
        uint16_t port = 0;
        char scheme[16] = {};
        // (t + round) % 3 rotates the three targets. For example, t = 2 asks the silent address in
        // round 0, so at any moment different threads ask different targets.
        switch ((t + round) % 3) {
          case 0:
            if (findWebServerPort(http.address().c_str(), kHttpThenHttps, &port, scheme) !=
                    LocatorResult::kFound ||
                port != 8001 || std::string(scheme) != "http") {
              ++wrong;
            }
            break;
          case 1:
            if (findWebServerPort(https.address().c_str(), kHttpThenHttps, &port, scheme) !=
                    LocatorResult::kFound ||
                port != 8443 || std::string(scheme) != "https") {
              ++wrong;
            }
            break;
          default:
            if (findWebServerPort(silent.text().c_str(), kHttpThenHttps, &port, scheme) !=
                LocatorResult::kLocatorUnreachable) {
              ++wrong;
            }
            break;
        }
        // Release runs even after a wrong answer, so every acquire is balanced and the final idle
        // check stays meaningful.
        if (!WinsockUsers::release()) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0);
  // Once all threads have joined, the last release must have cleaned the library up and closed the
  // wake handle.
  EXPECT_EQ(WinsockUsers::usersCount(), 0u);
  EXPECT_FALSE(WinsockUsers::started());
  EXPECT_EQ(WinsockUsers::wakeSocket(), platform::kInvalidWakeHandle);
}

}  // namespace
}  // namespace dmtevbus::testing
