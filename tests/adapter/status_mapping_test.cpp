#include "adapter/status_mapping.h"

#include <gtest/gtest.h>

#include "client/status.h"

namespace dmtevbus {
namespace {

struct RequestCase {
  int32_t httpStatus;
  int32_t status;
  int32_t expected;
};

// The HTTP status is judged first; below 300 the operation's result decides.
// A time-out can only be produced by libcurl, so it is checked here.
TEST(StatusMapping, RequestStatusesInOrder) {
  const RequestCase cases[] = {
      {0, 0, 0},
      {200, 0, 0},
      {299, 0, 0},
      {300, 0, kStatusTargetError},
      {404, -123, kStatusTargetError},
      {500, kStatusBadData, kStatusTargetError},
      {200, -123, -123},
      {0, kStatusTimedOut, kStatusTargetError},
      {0, kStatusBadData, kStatusInvalidValue},
      {200, kStatusBadData, kStatusInvalidValue},
      {0, kStatusConnectFailed, kStatusConnectFailed},
      {0, kStatusTransferFailed, kStatusTransferFailed},
      {0, kStatusAborted, kStatusAborted},
      {0, 43, 43},
      {199, 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapRequestStatus(c.httpStatus, c.status), c.expected)
        << "http " << c.httpStatus << ", status " << c.status;
  }
}

TEST(StatusMapping, CreateStatuses) {
  EXPECT_EQ(mapCreateStatus(0), 0);
  EXPECT_EQ(mapCreateStatus(kStatusTimedOut), kStatusTargetError);
  EXPECT_EQ(mapCreateStatus(kStatusBadData), kStatusInvalidValue);
  EXPECT_EQ(mapCreateStatus(kStatusTransferFailed), kStatusTransferFailed);
}

}  // namespace
}  // namespace dmtevbus
