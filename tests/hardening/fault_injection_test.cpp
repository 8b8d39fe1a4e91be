// Every allocation the library makes, made to fail one at a time: each
// failure ends in the documented status, leaves the caller's output alone
// and gives every block back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "dmTEVBus.h"
#include "tests/hardening/hardening_target.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus::testing {
namespace {

const std::string kErrorDocument = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -123\n}";

struct FaultCase {
  const char* name;
  // Replies queued at the web server, in order: the first answers prepare
  // when there is one.
  std::vector<std::string> replies;
  std::function<void()> prepare;  // runs before counting starts; may be empty
  std::function<int32_t(uint32_t& output)> call;
  int32_t succeeded;      // the status when nothing fails
  int32_t libraryFailed;  // when a reply-buffer block cannot be had
  int32_t jsonFailed;     // when a cJSON node or text cannot be had
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kLongReply = std::string(2000, ' ') + "42";
const std::string kLongerReply = std::string(5000, ' ') + "42";

const FaultCase kCases[] = {
    {"GetNumber",
     {"42"},
     {},
     [](uint32_t& v) { return dmTEVBusGetConfigurationData(1, 2, &v, 1); },
     0,
     0,
     DMTEVBUS_INVALID_VALUE},
    // The first reply over 1023 bytes moves the reply to a heap block.
    {"GetLongReply",
     {kLongReply},
     {},
     [](uint32_t& v) { return dmTEVBusGetConfigurationData(1, 2, &v, 1); },
     0,
     DMTEVBUS_TRANSFER_FAILED,
     DMTEVBUS_INVALID_VALUE},
    // A longer reply after that grows the heap block.
    {"GetLongerReply",
     {kLongReply, kLongerReply},
     [] {
       uint32_t value = 0;
       dmTEVBusGetConfigurationData(1, 2, &value, 1);
     },
     [](uint32_t& v) { return dmTEVBusGetConfigurationData(1, 2, &v, 1); },
     0,
     DMTEVBUS_TRANSFER_FAILED,
     DMTEVBUS_INVALID_VALUE},
    // A document that cannot be parsed is an ordinary reply: the number
    // decoder then refuses the object.
    {"GetErrorDocument",
     {kErrorDocument},
     {},
     [](uint32_t& v) { return dmTEVBusGetConfigurationData(1, 2, &v, 1); },
     -123,
     0,
     DMTEVBUS_INVALID_VALUE},
    {"Supports",
     {"true"},
     {},
     [](uint32_t& v) {
       uint8_t supported = 0xAA;
       const int32_t status = dmTEVBusSupportsFirmwareDownload(1, &supported);
       if (supported != 0xAA) {
         v = supported;
       }
       return status;
     },
     0,
     0,
     DMTEVBUS_INVALID_VALUE},
    {"Start",
     {"false"},
     {},
     [](uint32_t&) { return dmTEVBusStartFirmwareDownload(1); },
     0,
     0,
     DMTEVBUS_INVALID_VALUE},
    {"Set",
     {""},
     {},
     [](uint32_t&) { return dmTEVBusSetConfigurationData(1, 2, 4294967295u, 0); },
     0,
     0,
     DMTEVBUS_INVALID_VALUE},
    {"Write",
     {""},
     {},
     [](uint32_t&) {
       const int32_t words[] = {1, -2, 300, INT32_MIN};
       return dmTEVBusWriteFirmware(1, 4, words);
     },
     0,
     0,
     DMTEVBUS_INVALID_VALUE},
};

class AllocationFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Creates the adapter, runs the case once with allocation failAt failing
  // (0: none), deletes the adapter; returns the case's status and the
  // count of allocations the call made.
  int32_t runOnce(int failAt, uint32_t& output) {
    const FaultCase& c = GetParam();
    HardeningTarget target;
    for (const std::string& body : c.replies) {
      target.queue(200, body);
    }
    CountedMemory memory;
    EXPECT_EQ(dmTEVBusCreateInstance(target.host()), 0);
    if (c.prepare) {
      c.prepare();
    }
    CountedMemory::restart(failOnly(failAt));
    const int32_t status = c.call(output);
    made_ = CountedMemory::made();
    seam_ = CountedMemory::failedSeam();
    EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
    EXPECT_EQ(CountedMemory::live(), 0) << "blocks not given back, failing " << failAt;
    return status;
  }

  int made_ = 0;
  AllocationSeam seam_ = AllocationSeam::kNone;
};

TEST_P(AllocationFaults, EachFailureEndsInTheDocumentedStatus) {
  const FaultCase& c = GetParam();
  uint32_t output = 0xDEADBEEF;
  ASSERT_EQ(runOnce(0, output), c.succeeded);
  const int allocations = made_;
  ASSERT_GT(allocations, 0) << "the call allocates nothing to fail";

  for (int failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
    uint32_t untouched = 0xDEADBEEF;
    const int32_t status = runOnce(failAt, untouched);
    ASSERT_NE(seam_, AllocationSeam::kNone);
    EXPECT_EQ(status, seam_ == AllocationSeam::kLibrary ? c.libraryFailed : c.jsonFailed);
    if (status != 0) {
      EXPECT_EQ(untouched, 0xDEADBEEFu) << "output written on failure";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, AllocationFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Creation takes the base-URL buffer, then per locator attempt the escaped
// path and the request text; any of them missing fails creation with no
// connection left open.
TEST(CreationFaults, EachAllocationFailsCreationAndLeavesNothing) {
  HardeningTarget target;
  target.answer(200, "7");
  int allocations = 0;
  {
    CountedMemory memory;
    ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0);
    allocations = CountedMemory::made();
    dmTEVBusDeleteInstance();
    EXPECT_EQ(CountedMemory::live(), 0);
  }
  ASSERT_EQ(allocations, 3);
  for (int failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    CountedMemory memory(Seams::kBoth, failOnly(failAt));
    EXPECT_EQ(dmTEVBusCreateInstance(target.host()), DMTEVBUS_CREATE_FAILED);
    EXPECT_EQ(CountedMemory::live(), 0);
    uint32_t value = 1;
    EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), DMTEVBUS_NOT_CREATED);
    EXPECT_EQ(value, 1u);
  }
  // Once memory is back, the next creation works.
  ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0);
  uint32_t value = 0;
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), 0);
  EXPECT_EQ(value, 7u);
  dmTEVBusDeleteInstance();
}

}  // namespace
}  // namespace dmtevbus::testing
