// Target handles under failing allocations and scripted name look-ups: every
// allocation of an open and of a flash made to fail in turn ends in a
// status, with no handle left on a failed open and every block given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/winsock_users.h"
#include "dmTEVBus.h"
#include "platform/host_lookup.h"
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

TEST(HandleAllocationFailures, EveryFailedAllocationInAFlashEndsInAStatus) {
  HardeningTarget target;
  target.answer(200, "true");
  dmTEVBusTarget* handle = nullptr;
  ASSERT_EQ(dmTEVBusOpenTarget(target.host(), kTimeoutMs, &handle), 0);
  const std::vector<int32_t> image = {1, -2, 3, 4, 0x7FFFFFFF};
  auto flash = [&] {
    return dmTEVBusTargetFlash(handle, 0, static_cast<uint32_t>(image.size()), image.data(), 2, 0,
                               nullptr, nullptr);
  };
  int allocations = 0;
  {
    CountedMemory memory;
    ASSERT_EQ(flash(), 0);
    allocations = CountedMemory::made();
  }
  ASSERT_GT(allocations, 0);
  for (int failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE(failAt);
    CountedMemory memory(Seams::kBoth, failOnly(failAt));
    const int32_t status = flash();
    // A block body that cannot be built, or a reply that cannot be kept.
    EXPECT_TRUE(status == DMTEVBUS_INVALID_VALUE || status == DMTEVBUS_TRANSFER_FAILED) << status;
    EXPECT_EQ(CountedMemory::live(), 0);
  }
  EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
}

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
  // The URL names the host as given; libcurl resolves it itself, so only the
  // locator's side is scripted here.
  EXPECT_EQ(dmTEVBusOpenTarget("target-7.example", kTimeoutMs, &handle), 0);
  EXPECT_FALSE(lookedUpWithoutTheSocketLibrary);
  EXPECT_EQ(target.locator().servicesAsked(), std::vector<std::string>{"http"});
  platform::setHostLookup(nullptr);
  EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
}

}  // namespace
}  // namespace dmtevbus::testing
