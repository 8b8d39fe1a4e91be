// Which sentence a status gets: the library's own codes first, then target
// codes (negative) and HTTP library codes (positive).
#include "tools/cli/status_text.h"

#include <dmTEVBus.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace dmtevbus::cli {
namespace {

struct Case {
  const char* name;
  int32_t status;
  const char* expected;
};

// Shown in test names: the status alone.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.status;
}

class StatusText : public ::testing::TestWithParam<Case> {};

TEST_P(StatusText, SaysWhatHappened) {
  std::string sentence = describeStatus(GetParam().status);
  EXPECT_NE(sentence.find(GetParam().expected), std::string::npos) << sentence;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusText,
    ::testing::Values(
        Case{"Success", DMTEVBUS_SUCCESS, "success"},
        Case{"CreateFailed", DMTEVBUS_CREATE_FAILED, "service locator"},
        Case{"TargetError", DMTEVBUS_TARGET_ERROR, "HTTP error status"},
        Case{"InvalidValue", DMTEVBUS_INVALID_VALUE, "not understood"},
        Case{"TransferFailed", DMTEVBUS_TRANSFER_FAILED, "transfer to the target failed"},
        Case{"Aborted", DMTEVBUS_ABORTED, "aborted"},
        Case{"ConnectFailed", DMTEVBUS_CONNECT_FAILED, "could not connect"},
        // 43 is also a libcurl code; the library means "not created" by it.
        Case{"NotCreated", DMTEVBUS_NOT_CREATED, "no connection to the target is open"},
        Case{"TargetCode", -123, "the target refused the request with code -123"},
        Case{"TargetCodeLikeATimeOut", -52007, "the target refused the request with code -52007"},
        Case{"SmallestTargetCode", INT32_MIN,
             "the target refused the request with code -2147483648"},
        Case{"HttpLibraryCode", 7, "the HTTP library reported error 7 ("},
        // Beyond libcurl's table: the number alone.
        Case{"BeyondHttpLibraryTable", INT32_MAX, "the HTTP library reported error 2147483647"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dmtevbus::cli
