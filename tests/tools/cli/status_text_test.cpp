// Which sentence and name a status gets: the library's own codes first, then
// a target's codes (negative) and codes that are libcurl's or the target's
// (positive); and that the tool tells each row of the library's catalogue.
#include "tools/cli/status_text.h"

#include <cjson/cJSON.h>
#include <dmTEVBus.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <set>
#include <string>

#include "tests/support/json/json_document.h"

namespace dmtevbus::cli {
namespace {

struct Case {
  const char* name;
  int32_t status;
  StatusSource source;
  const char* statusName;
  const char* expected;  // a part of the sentence
};

// Shown in test names: the case's name alone.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class StatusSentence : public ::testing::TestWithParam<Case> {};

TEST_P(StatusSentence, SaysWhatHappened) {
  StatusText text = describeStatus(GetParam().status, GetParam().source);
  EXPECT_EQ(text.name, GetParam().statusName);
  EXPECT_NE(text.sentence.find(GetParam().expected), std::string::npos) << text.sentence;
}

constexpr auto kCreate = StatusSource::kCreate;
constexpr auto kRequest = StatusSource::kRequest;

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusSentence,
    ::testing::Values(
        Case{"Success", DMTEVBUS_SUCCESS, kRequest, "success", "success"},
        Case{"CreateFailed", DMTEVBUS_CREATE_FAILED, kCreate, "create-failed",
             "service locator (TCP port 3580) could not be reached or named no web server"},
        // Only create fails with -1 itself; a request passes the target's -1 on.
        Case{"MinusOneFromARequest", -1, kRequest, "target-code",
             "the target refused the request with its own error code -1"},
        Case{"TargetError", DMTEVBUS_TARGET_ERROR, kRequest, "target-error",
             "refused the request with an HTTP status of 300 or more"},
        Case{"InvalidValue", DMTEVBUS_INVALID_VALUE, kRequest, "invalid-value",
             "reply was not the number or true/false"},
        Case{"TransferFailed", DMTEVBUS_TRANSFER_FAILED, kCreate, "transfer-failed",
             "the transfer to the target's web server failed"},
        Case{"Aborted", DMTEVBUS_ABORTED, kRequest, "aborted", "aborted"},
        Case{"ConnectFailed", DMTEVBUS_CONNECT_FAILED, kRequest, "connect-failed",
             "refused the connection or could not be reached"},
        // 43 is also a libcurl code and may be a target's: all three are told.
        Case{"NotCreated", DMTEVBUS_NOT_CREATED, kRequest, "not-created",
             "no connection to the target was open; the same number is also libcurl's code"},
        Case{"TargetCode", -123, kRequest, "target-code",
             "the target refused the request with its own error code -123"},
        // The tool uses target handles, whose time-out this is.
        Case{"TimedOut", -52007, kRequest, "timed-out", "within the time limit"},
        Case{"SmallestTargetCode", INT32_MIN, kRequest, "target-code",
             "own error code -2147483648"},
        Case{"LibcurlOrTargetCode", 7, kRequest, "libcurl-or-target-code",
             "either libcurl refused a setting with its code 7 (Couldn't connect to server), or "
             "the target refused the request with its own error code 7"},
        // Beyond libcurl's codes: only the target's.
        Case{"BeyondLibcurlCodes", INT32_MAX, kRequest, "target-code",
             "own error code 2147483647"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A target-error's sentence names the HTTP status the tool saw, and the
// connect limit only where the request had no time limit of the caller's.
TEST(TargetErrorSentence, SaysWhatTheToolKnows) {
  const std::string connectLimit = "libcurl's connect limit";
  struct Case {
    int32_t httpStatus;
    bool timeLimited;
    const char* expected;  // a part of the sentence
    bool namesConnectLimit;
  };
  const Case cases[] = {
      {404, true, "the target's web server refused the request with HTTP status 404", false},
      {503, false, "the target's web server refused the request with HTTP status 503", false},
      {200, true, "error document that gives no code (HTTP status 200)", false},
      {0, true, "refused the request with an HTTP status of 300 or more", false},
      {0, false, "refused the request with an HTTP status of 300 or more", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.httpStatus) + (c.timeLimited ? " limited" : " unlimited"));
    std::string sentence = targetErrorSentence(c.httpStatus, c.timeLimited);
    EXPECT_NE(sentence.find(c.expected), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find(connectLimit) != std::string::npos, c.namesConnectLimit) << sentence;
  }
}

using testing::JsonDocument;
using testing::readJsonFile;
using testing::textAt;

// The tool's words are the library's catalogue: every row comes through
// whole, and no library status is told with another's sentence.
TEST(StatusSentencesFile, IsTheLibrarysCatalogue) {
  JsonDocument file = readJsonFile(DMTEVBUS_STATUS_SENTENCES);
  ASSERT_TRUE(cJSON_IsObject(file.get())) << DMTEVBUS_STATUS_SENTENCES;
  const cJSON* rows = cJSON_GetObjectItem(file.get(), "statuses");
  ASSERT_GT(cJSON_GetArraySize(rows), 0);
  std::set<std::string> sentences;
  const cJSON* row = nullptr;
  cJSON_ArrayForEach(row, rows) {
    auto status = static_cast<int32_t>(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "status")));
    SCOPED_TRACE(status);
    StatusSource source =
        textAt(row, "only") == "create" ? StatusSource::kCreate : StatusSource::kRequest;
    StatusText text = describeStatus(status, source);
    EXPECT_EQ(text.name, textAt(row, "name"));
    EXPECT_EQ(text.sentence, textAt(row, "sentence"));
    EXPECT_TRUE(sentences.insert(text.sentence).second) << text.sentence;
  }
  const cJSON* targetCode = cJSON_GetObjectItem(file.get(), "targetCode");
  StatusText text = describeStatus(-5, StatusSource::kRequest);
  EXPECT_EQ(text.name, textAt(targetCode, "name"));
  std::string expected = textAt(targetCode, "sentence");
  expected.replace(expected.find("{status}"), 8, "-5");
  EXPECT_EQ(text.sentence, expected);
}

}  // namespace
}  // namespace dmtevbus::cli
