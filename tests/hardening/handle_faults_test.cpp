// Target handles under failing allocations and scripted name look-ups: every
// allocation of an open and of a flash made to fail in turn ends in a
// status, with no handle left on a failed open and every block given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/winsock_users.h"
#include "dmTEVBus.h"
#include "platform/host_lookup.h"
#include "platform/pause.h"
#include "tests/hardening/hardening_target.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus::testing {
namespace {

constexpr uint32_t kTimeoutMs = 10000;

// Opens under a failure of allocation failAt; returns the status and closes
// what was opened. The count of allocations made goes to made.
int32_t openFailing(const HardeningTarget& target, int failAt, int* made) {
  CountedMemory memory(Seams::kBoth, failOnly(failAt));
  dmTEVBusTarget* handle = nullptr;
  const int32_t status = dmTEVBusOpenTarget(target.host(), kTimeoutMs, &handle);
  *made = CountedMemory::made();
  EXPECT_EQ(status == 0, handle != nullptr) << "failing " << failAt;
  EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
  EXPECT_EQ(CountedMemory::live(), 0) << "blocks not given back, failing " << failAt;
  return status;
}

TEST(HandleAllocationFailures, EveryFailedAllocationInAnOpenEndsInAStatus) {
  HardeningTarget target;
  int allocations = 0;
  ASSERT_EQ(openFailing(target, 0, &allocations), 0);
  ASSERT_GT(allocations, 0);
  for (int failAt = 1; failAt <= allocations; ++failAt) {
    int made = 0;
    const int32_t status = openFailing(target, failAt, &made);
    SCOPED_TRACE(failAt);
    // The locator's request text, then the handle itself: told as what
    // it is, never as a locator that did not answer.
    EXPECT_EQ(status, DMTEVBUS_OUT_OF_MEMORY);
  }
}

struct FlashCall {
  const char* name;
  // Runs the flash; report is written by the calls that keep one.
  std::function<int32_t(dmTEVBusTarget*, dmTEVBusFlashReport& report)> flash;
};

int32_t DMTEVBUS_CALL goOn(void*, const dmTEVBusFlashStep*) {
  return 0;
}

const std::vector<int32_t> kImage = {1, -2, 3, 4, 0x7FFFFFFF};

// The flash without a retry, and with options, an observer, a report and a
// retry: a block whose body or reply cannot be had fails that download, and
// the retry may mend it, but the report still names the first cause.
const FlashCall kFlashCalls[] = {
    {"Flash",
     [](dmTEVBusTarget* handle, dmTEVBusFlashReport& report) {
       report.status = dmTEVBusTargetFlash(handle, 0, static_cast<uint32_t>(kImage.size()),
                                           kImage.data(), 2, 0, nullptr, nullptr);
       report.firstFailure = report.status;
       report.attempts = 1;
       return report.status;
     }},
    {"FlashEx",
     [](dmTEVBusTarget* handle, dmTEVBusFlashReport& report) {
       dmTEVBusFlashOptions options{sizeof options, 2, 1, 1, goOn, nullptr};
       report.size = sizeof report;
       return dmTEVBusTargetFlashEx(handle, 0, static_cast<uint32_t>(kImage.size()), kImage.data(),
                                    &options, &report);
     }},
};

bool isAllocationStatus(int32_t status) {
  // A block body that cannot be built, or a reply that cannot be kept.
  return status == DMTEVBUS_INVALID_VALUE || status == DMTEVBUS_TRANSFER_FAILED;
}

TEST(HandleAllocationFailures, EveryFailedAllocationInAFlashEndsInAStatus) {
  for (const FlashCall& call : kFlashCalls) {
    SCOPED_TRACE(call.name);
    HardeningTarget target;
    target.answer(200, "true");
    dmTEVBusTarget* handle = nullptr;
    ASSERT_EQ(dmTEVBusOpenTarget(target.host(), kTimeoutMs, &handle), 0);
    int allocations = 0;
    {
      CountedMemory memory;
      dmTEVBusFlashReport report{};
      ASSERT_EQ(call.flash(handle, report), 0);
      allocations = CountedMemory::made();
    }
    ASSERT_GT(allocations, 0);
    for (int failAt = 1; failAt <= allocations; ++failAt) {
      SCOPED_TRACE(failAt);
      CountedMemory memory(Seams::kBoth, failOnly(failAt));
      dmTEVBusFlashReport report{};
      const int32_t status = call.flash(handle, report);
      EXPECT_EQ(report.status, status);
      EXPECT_TRUE(isAllocationStatus(report.firstFailure)) << report.firstFailure;
      // Either it failed with that status, or a retry mended a download.
      EXPECT_TRUE(isAllocationStatus(status) || (status == 0 && report.attempts == 2)) << status;
      EXPECT_EQ(CountedMemory::live(), 0);
    }
    EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
  }
}

// The waits before retries, recorded through the pause seam instead of
// slept: the caller's delay or the default, doubled each time, within the
// cap; after a time-out the default is the target's limit.
std::vector<uint32_t> pauses;
void recordPause(uint32_t ms) {
  pauses.push_back(ms);
}

struct WaitCase {
  const char* name;
  uint32_t timeoutMs;
  uint32_t retryDelayMs;
  uint32_t retries;
  std::vector<ScriptedReply> writes;  // the replies to the first writes, in order
  int32_t status;
  std::vector<uint32_t> waits;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.name;
}

ScriptedReply answered(int status) {
  ScriptedReply reply;
  reply.status = status;
  return reply;
}

ScriptedReply held() {
  ScriptedReply reply;
  reply.hold = true;
  return reply;
}

const ScriptedReply kRefused = answered(503);
const std::vector<ScriptedReply> kAlwaysRefused(8, kRefused);

class FlashRetryWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(FlashRetryWaits, DoubleWithinTheCap) {
  const WaitCase& c = GetParam();
  HardeningTarget target;
  std::deque<ScriptedReply> writes(c.writes.begin(), c.writes.end());
  std::mutex mutex;
  target.web().setHandler([&](const RecordedRequest& request) {
    std::lock_guard<std::mutex> hold(mutex);
    if (request.target.find("/Write/") != std::string::npos && !writes.empty()) {
      ScriptedReply next = writes.front();
      writes.pop_front();
      return next;
    }
    ScriptedReply reply;
    reply.body = "true";
    return reply;
  });
  dmTEVBusTarget* handle = nullptr;
  ASSERT_EQ(dmTEVBusOpenTarget(target.host(), c.timeoutMs, &handle), 0);
  pauses.clear();
  platform::setPause(recordPause);
  dmTEVBusFlashOptions options{sizeof options, 2, c.retries, c.retryDelayMs, nullptr, nullptr};
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, static_cast<uint32_t>(kImage.size()), kImage.data(),
                                  &options, nullptr),
            c.status);
  platform::setPause(nullptr);
  EXPECT_EQ(pauses, c.waits);
  EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashRetryWaits,
    ::testing::Values(
        WaitCase{"TheCallersDelayDoubled",
                 2000,
                 100,
                 4,
                 kAlwaysRefused,
                 DMTEVBUS_TARGET_ERROR,
                 {100, 200, 400, 800}},
        WaitCase{"TheDefaultUpToFiveSeconds",
                 2000,
                 0,
                 6,
                 kAlwaysRefused,
                 DMTEVBUS_TARGET_ERROR,
                 {250, 500, 1000, 2000, 4000, 5000}},
        WaitCase{"WithoutALimitUpToFiveSeconds",
                 0,
                 3000,
                 2,
                 kAlwaysRefused,
                 DMTEVBUS_TARGET_ERROR,
                 {3000, 5000}},
        WaitCase{"UpToALongerLimit",
                 7000,
                 0,
                 7,
                 kAlwaysRefused,
                 DMTEVBUS_TARGET_ERROR,
                 {250, 500, 1000, 2000, 4000, 7000, 7000}},
        WaitCase{"AfterATimeOutTheLimit", 400, 0, 3, {held(), kRefused}, 0, {400, 800}},
        WaitCase{"AfterATimeOutTheCallersDelayStands", 400, 50, 3, {held()}, 0, {50}},
        WaitCase{"NoRetryNoWait", 2000, 0, 0, kAlwaysRefused, DMTEVBUS_TARGET_ERROR, {}}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

uint32_t scriptedAddress = 0;  // network order
bool lookedUpWithoutTheSocketLibrary = false;
bool lookUpScripted(const char*, uint32_t* addressOut) {
  // Windows looks no name up before the socket library is started.
  lookedUpWithoutTheSocketLibrary |= WinsockUsers::usersCount() == 0;
  *addressOut = scriptedAddress;
  return true;
}
bool lookUpNothing(const char*, uint32_t*) {
  return false;
}

// A host name is looked up once, with the socket library held, before the
// locator is asked; a name that does not resolve is told as such, without
// traffic.
TEST(HandleHostNames, ANameIsLookedUpAndOneThatDoesNotResolveIsTold) {
  HardeningTarget target;
  platform::setHostLookup(lookUpNothing);
  dmTEVBusTarget* handle = nullptr;
  EXPECT_EQ(dmTEVBusOpenTarget("no-such-target.example", kTimeoutMs, &handle),
            DMTEVBUS_HOST_NOT_FOUND);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(target.locator().connections().empty());

  scriptedAddress = platform::parseAddressText(target.host());
  platform::setHostLookup(lookUpScripted);
  EXPECT_EQ(dmTEVBusOpenTarget("target-7.invalid", kTimeoutMs, &handle), 0);
  EXPECT_FALSE(lookedUpWithoutTheSocketLibrary);
  EXPECT_EQ(target.locator().servicesAsked(), std::vector<std::string>{"http"});
  platform::setHostLookup(nullptr);
  EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
}

// The address found at open serves every request: the name (which no
// resolver knows) is never looked up again, and the Host header still
// names it as given.
TEST(HandleHostNames, ANameStaysPinnedToTheAddressFoundAtOpen) {
  HardeningTarget target;
  target.answer(200, "5");
  scriptedAddress = platform::parseAddressText(target.host());
  platform::setHostLookup(lookUpScripted);
  dmTEVBusTarget* handle = nullptr;
  ASSERT_EQ(dmTEVBusOpenTarget("target-7.invalid", kTimeoutMs, &handle), 0);
  platform::setHostLookup(lookUpNothing);
  // The first reply closes its connection: the second request must reach
  // the same address on a new one.
  target.queueRaw("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\n5");
  for (int i = 0; i < 2; ++i) {
    uint32_t value = 0;
    EXPECT_EQ(dmTEVBusTargetGetConfigurationData(handle, 1, 2, &value, 0), 0);
    EXPECT_EQ(value, 5u);
  }
  platform::setHostLookup(nullptr);
  const std::vector<RecordedRequest> requests = target.web().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(target.web().connectionCount(), 2);
  EXPECT_EQ(requests[0].header("Host"), "target-7.invalid:" + std::to_string(target.web().port()));
  EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
}

}  // namespace
}  // namespace dmtevbus::testing
