// dmTEVBusTargetFlash and a stalled target against the simulator, checked
// through its request log: what went to the target, in which order, and
// that a block is never sent twice within one download. Simulators on
// 127.0.17.x.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dmTEVBus.h"
#include "tests/support/simulator/control_client.h"
#include "tests/support/simulator/simulator_process.h"
#include "tools/simulator/exit_codes.h"

namespace dmtevbus::testing {
namespace {

constexpr int kFlashOctet = 17;
constexpr uint32_t kSlot = 0;
const std::vector<int32_t> kImage = {1, 2, 3, 4, 5, 6, 7};  // three blocks of 3

// A simulator on the first free 127.0.17.N, with one firmware slot, and a
// handle on it.
class SimulatedTarget {
 public:
  explicit SimulatedTarget(int offset) {
    for (int tried = 0; tried < 254 && !simulator_; ++tried) {
      address_ = "127.0." + std::to_string(kFlashOctet) + "." +
                 std::to_string(1 + (getpid() * 2 + offset + tried) % 254);
      auto candidate = std::make_unique<SimulatorProcess>(
          std::vector<std::string>{"--address", address_, "--control-port", "0", "--slots", "1",
                                   "--firmware-dir", firmware_.path(), "--quiet"});
      if (candidate->started()) {
        simulator_ = std::move(candidate);
      } else if (candidate->waitForExit() != simulator::kExitCannotListen) {
        break;
      }
    }
    if (simulator_) {
      control_ = std::make_unique<ControlClient>(address_, simulator_->controlPort());
    }
  }
  ~SimulatedTarget() { dmTEVBusCloseTarget(handle_); }

  // Opens the handle; false when the simulator did not start or the open failed.
  bool open(uint32_t timeoutMs) {
    return simulator_ && dmTEVBusOpenTarget(address_.c_str(), timeoutMs, &handle_) == 0;
  }
  dmTEVBusTarget* handle() const { return handle_; }
  const ControlClient& control() const { return *control_; }

  // The web server's requests as "METHOD resource", e.g. "PUT Write/0/3",
  // once count of them are in the log.
  std::vector<std::string> webRequests(std::size_t count) const {
    std::vector<std::string> seen;
    control_->ringWhen([&](const cJSON* requests) {
      seen.clear();
      const cJSON* request = nullptr;
      cJSON_ArrayForEach(request, requests) {
        if (textAt(request, "server") != "web") {
          continue;
        }
        std::string path = textAt(request, "path");
        const std::string::size_type cut = path.find("firmware/");
        path = cut == std::string::npos ? path : path.substr(cut + 9);
        seen.push_back(textAt(request, "method") + " " + path);
      }
      return seen.size() >= count;
    });
    return seen;
  }

 private:
  TemporaryDirectory firmware_;
  std::string address_;
  std::unique_ptr<SimulatorProcess> simulator_;
  std::unique_ptr<ControlClient> control_;
  dmTEVBusTarget* handle_ = nullptr;
};

// The progress callback: records each call and cancels at cancelAt words.
struct Progress {
  std::vector<uint32_t> sent;
  uint32_t total = 0;
  uint32_t cancelAt = 0;  // 0: never
};

int32_t DMTEVBUS_CALL recordProgress(void* user, uint32_t wordsSent, uint32_t wordsTotal) {
  auto* progress = static_cast<Progress*>(user);
  progress->sent.push_back(wordsSent);
  progress->total = wordsTotal;
  return progress->cancelAt != 0 && wordsSent >= progress->cancelAt ? 1 : 0;
}

int32_t flash(const SimulatedTarget& target, uint32_t first, uint32_t retries, Progress* progress) {
  return dmTEVBusTargetFlash(target.handle(), first, static_cast<uint32_t>(kImage.size()),
                             kImage.data(), 3, retries, recordProgress, progress);
}

const std::string kSupports = "GET SupportsDownload/0";
const std::string kStart = "GET StartDownload/0";
const std::string kStop = "GET StopDownload/0";
const std::string kBlock3 = "PUT Write/0/3";
const std::string kBlock1 = "PUT Write/0/1";

TEST(TargetFlash, SendsTheImageInBlocksAndTellsEachBlock) {
  SimulatedTarget target(0);
  ASSERT_TRUE(target.open(10000));
  Progress progress;
  EXPECT_EQ(flash(target, kSlot, 0, &progress), 0);
  // 0 once the download has started, then after each block.
  EXPECT_EQ(progress.sent, (std::vector<uint32_t>{0, 3, 6, 7}));
  EXPECT_EQ(progress.total, 7u);
  EXPECT_EQ(target.webRequests(6),
            (std::vector<std::string>{kSupports, kStart, kBlock3, kBlock3, kBlock1, kStop}));
}

TEST(TargetFlash, ACancelEndsAtOnceWithoutAFurtherBlockOrAStop) {
  SimulatedTarget target(0);
  ASSERT_TRUE(target.open(10000));
  Progress progress;
  progress.cancelAt = 3;
  EXPECT_EQ(flash(target, kSlot, 5, &progress), DMTEVBUS_ABORTED);
  EXPECT_EQ(progress.sent, (std::vector<uint32_t>{0, 3}));
  // A request that could come late would show in the log with the next one.
  uint32_t value = 0;
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(target.handle(), 1, 1, &value, 0), 0);
  const std::vector<std::string> requests = target.webRequests(4);
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.end() - 1),
            (std::vector<std::string>{kSupports, kStart, kBlock3}));
}

struct RetryCase {
  const char* name;
  std::vector<std::string> faults;  // the oldest first
  uint32_t retries;
  int32_t status;
  std::vector<std::string> requests;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.name;
}

class TargetFlashRetries : public ::testing::TestWithParam<RetryCase> {};

// After a failed block or stop the whole download starts again, and no
// block is sent twice within one download; the support question is asked
// once, and a failed start is not retried.
TEST_P(TargetFlashRetries, FollowTheRules) {
  const RetryCase& c = GetParam();
  SimulatedTarget target(0);
  ASSERT_TRUE(target.open(10000));
  for (const std::string& fault : c.faults) {
    ASSERT_NE(target.control().addFault(fault), 0u) << fault;
  }
  Progress progress;
  EXPECT_EQ(flash(target, kSlot, c.retries, &progress), c.status);
  EXPECT_EQ(target.webRequests(c.requests.size()), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetFlashRetries,
    ::testing::Values(
        RetryCase{"SecondBlockFailsOnce",
                  // The first block passes the first fault; the second fails.
                  {R"({"match":{"kind":"write"},"behaviour":{"type":"delay","ms":0},)"
                   R"("trigger":{"type":"next","count":1}})",
                   R"({"match":{"kind":"write"},"behaviour":{"type":"status","status":503},)"
                   R"("trigger":{"type":"next","count":1}})"},
                  1,
                  0,
                  {kSupports, kStart, kBlock3, kBlock3, kStart, kBlock3, kBlock3, kBlock1, kStop}},
        RetryCase{"EveryBlockFails",
                  {R"({"match":{"kind":"write"},"behaviour":{"type":"status","status":503}})"},
                  2,
                  DMTEVBUS_TARGET_ERROR,
                  {kSupports, kStart, kBlock3, kStart, kBlock3, kStart, kBlock3}},
        RetryCase{"StopFailsOnce",
                  {R"({"match":{"kind":"stop"},"behaviour":{"type":"status","status":503},)"
                   R"("trigger":{"type":"next","count":1}})"},
                  1,
                  0,
                  {kSupports, kStart, kBlock3, kBlock3, kBlock1, kStop, kStart, kBlock3, kBlock3,
                   kBlock1, kStop}},
        RetryCase{"SupportQueryFailsAndIsNotRetried",
                  {R"({"match":{"kind":"supports"},"behaviour":{"type":"status","status":503}})"},
                  3,
                  DMTEVBUS_TARGET_ERROR,
                  {kSupports}},
        RetryCase{"StartFailsAndIsNotRetried",
                  {R"({"match":{"kind":"start"},"behaviour":{"type":"status","status":503}})"},
                  3,
                  DMTEVBUS_TARGET_ERROR,
                  {kSupports, kStart}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// The observer's steps, kept for the held block below.
int32_t DMTEVBUS_CALL keepStep(void* user, const dmTEVBusFlashStep* step) {
  static_cast<std::vector<dmTEVBusFlashStep>*>(user)->push_back(*step);
  return 0;
}

// A block the target holds past the limit keeps the slot busy after the
// handle gave up on it: the retries' starts find it busy until the hold
// ends, and the flash still ends well within its retries, with the time-out
// as the first cause.
TEST(TargetFlash, AHeldBlockThenBusyStartsThenSuccessWithinTheRetries) {
  SimulatedTarget target(0);
  ASSERT_TRUE(target.open(500));
  ASSERT_NE(target.control().addFault(
                R"({"match":{"kind":"write"},"behaviour":{"type":"hold","ms":3000},)"
                R"("trigger":{"type":"next","count":1}})"),
            0u);
  std::vector<dmTEVBusFlashStep> steps;
  dmTEVBusFlashOptions options{sizeof options, 3, 5, 0, keepStep, &steps};
  dmTEVBusFlashReport report{};
  report.size = sizeof report;
  EXPECT_EQ(dmTEVBusTargetFlashEx(target.handle(), kSlot, static_cast<uint32_t>(kImage.size()),
                                  kImage.data(), &options, &report),
            0);
  EXPECT_EQ(report.stage, DMTEVBUS_STAGE_DONE);
  EXPECT_EQ(report.firstFailure, DMTEVBUS_TIMED_OUT);
  EXPECT_EQ(report.firstFailureStage, DMTEVBUS_STAGE_WRITE);
  EXPECT_EQ(report.firstFailureHttpStatus, 0);
  ASSERT_GE(report.attempts, 3u) << "no start found the target busy";
  int busyStarts = 0;
  for (const dmTEVBusFlashStep& step : steps) {
    busyStarts += step.stage == DMTEVBUS_STAGE_START && step.status == DMTEVBUS_TARGET_ERROR &&
                  step.httpStatus == 409;
  }
  EXPECT_EQ(busyStarts, static_cast<int>(report.attempts) - 2);
  // The log takes the held block when its hold ends, among the busy
  // starts: it is left out of the order, and counted.
  std::vector<std::string> expected = {kSupports, kStart};
  expected.insert(expected.end(), report.attempts - 2, kStart);
  expected.insert(expected.end(), {kStart, kBlock3, kBlock3, kBlock1, kStop});
  std::vector<std::string> seen = target.webRequests(expected.size() + 1);
  const auto held = std::find(seen.begin(), seen.end(), kBlock3);
  ASSERT_NE(held, seen.end());
  seen.erase(held);
  EXPECT_EQ(seen, expected);
}

TEST(TargetFlash, AnAddressWithoutFirmwareIsNotSupported) {
  SimulatedTarget target(0);
  ASSERT_TRUE(target.open(10000));
  Progress progress;
  EXPECT_EQ(flash(target, 5, 3, &progress), DMTEVBUS_FIRMWARE_NOT_SUPPORTED);
  EXPECT_TRUE(progress.sent.empty());
  EXPECT_EQ(target.webRequests(1), std::vector<std::string>{"GET SupportsDownload/5"});
}

// A limit set on a handle after its open ends a held call: the hold on one
// simulator ends timed-out, and the handle goes on afterwards. (That the
// other target answers while one stalls is shown against the fake web
// server, whose requests are seen as they arrive: target_handles_test.cpp.)
TEST(TargetFlash, ALimitSetAfterTheOpenEndsAHeldCall) {
  SimulatedTarget held(0);
  SimulatedTarget other(1);
  ASSERT_TRUE(held.open(0));
  ASSERT_TRUE(other.open(5000));
  // Without a limit of its own the hold would last its minute.
  ASSERT_EQ(dmTEVBusSetTargetTimeout(held.handle(), 3000), 0);
  ASSERT_NE(
      held.control().addFault(
          R"({"match":{"kind":"configuration-read"},"behaviour":{"type":"hold","ms":60000}})"),
      0u);
  int32_t heldStatus = 0;
  std::thread caller([&] {
    uint32_t value = 0;
    heldStatus = dmTEVBusTargetGetConfigurationData(held.handle(), 1, 1, &value, 0);
  });
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dmTEVBusTargetSetConfigurationData(other.handle(), 1, 1, 40u + i, 0), 0);
  }
  caller.join();
  EXPECT_EQ(heldStatus, DMTEVBUS_TIMED_OUT);
  // The handle goes on once the hold is gone.
  ASSERT_EQ(held.control().remove("/api/faults").status, 204);
  uint32_t value = 0;
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(held.handle(), 1, 1, &value, 0), 0);
}

}  // namespace
}  // namespace dmtevbus::testing
