// Every status the library can return has a name and a sentence, straight
// from status_catalogue.json; other numbers are told as a target's code or,
// when libcurl defines them, as either. The texts are static: the same
// pointer every time, from any thread.
#include "adapter/status_catalogue.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/include/dmTEVBus.h"
#include "tests/support/json/json_document.h"

namespace dmtevbus {
namespace {

using testing::JsonDocument;
using testing::readJsonFile;
using testing::textAt;

// Every status the library returns, each with its header macro.
constexpr int32_t kLibraryStatuses[] = {DMTEVBUS_SUCCESS,
                                        DMTEVBUS_CREATE_FAILED,
                                        DMTEVBUS_TARGET_ERROR,
                                        DMTEVBUS_INVALID_VALUE,
                                        DMTEVBUS_TRANSFER_FAILED,
                                        DMTEVBUS_ABORTED,
                                        DMTEVBUS_CONNECT_FAILED,
                                        DMTEVBUS_NOT_CREATED,
                                        DMTEVBUS_TIMED_OUT,
                                        DMTEVBUS_TARGET_BUSY,
                                        DMTEVBUS_NO_LOCATOR,
                                        DMTEVBUS_NO_WEB_SERVER,
                                        DMTEVBUS_HOST_NOT_FOUND,
                                        DMTEVBUS_BAD_HOST_TEXT,
                                        DMTEVBUS_IPV6_NOT_SUPPORTED,
                                        DMTEVBUS_OUT_OF_MEMORY,
                                        DMTEVBUS_FIRMWARE_NOT_SUPPORTED};

TEST(StatusCatalogue, EveryRowOfTheFileIsTheLibrarysWords) {
  JsonDocument file = readJsonFile(DMTEVBUS_STATUS_CATALOGUE);
  ASSERT_TRUE(cJSON_IsObject(file.get())) << DMTEVBUS_STATUS_CATALOGUE;
  const cJSON* rows = cJSON_GetObjectItem(file.get(), "statuses");
  std::set<int32_t> inFile;
  std::set<std::string> names;
  std::set<std::string> sentences;
  const cJSON* row = nullptr;
  cJSON_ArrayForEach(row, rows) {
    auto status = static_cast<int32_t>(cJSON_GetNumberValue(cJSON_GetObjectItem(row, "status")));
    SCOPED_TRACE(status);
    inFile.insert(status);
    EXPECT_EQ(statusName(status), textAt(row, "name"));
    EXPECT_EQ(statusText(status), textAt(row, "sentence"));
    EXPECT_TRUE(names.insert(statusName(status)).second);
    EXPECT_TRUE(sentences.insert(statusText(status)).second);
  }
  for (const int32_t status : kLibraryStatuses) {
    EXPECT_EQ(inFile.count(status), 1u) << status << " has no row";
  }
}

struct Case {
  int32_t status;
  const char* name;
  const char* part;  // a part of the sentence
};

TEST(StatusCatalogue, OtherNumbersAreTheTargetsOrLibcurls) {
  const Case cases[] = {
      {-123, "target-code", "the target refused the request with its own error code"},
      {INT32_MIN, "target-code", "its own error code"},
      {INT32_MAX, "target-code", "its own error code"},
      {CURLE_COULDNT_CONNECT, "libcurl-or-target-code",
       "either libcurl refused a setting with its code 7 (Couldn't connect to server), or the "
       "target refused the request with its own error code 7"},
      {CURL_LAST - 1, "libcurl-or-target-code", "either libcurl refused a setting"},
      {CURL_LAST, "target-code", "its own error code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(statusName(c.status), c.name);
    EXPECT_NE(std::string(statusText(c.status)).find(c.part), std::string::npos)
        << statusText(c.status);
  }
  // The shared sentence of a target's code cannot hold the number.
  EXPECT_EQ(std::string(statusText(-123)).find("{status}"), std::string::npos);
}

// Sentences fit any call that may return them.
TEST(StatusCatalogue, SentencesFitEveryCall) {
  EXPECT_EQ(std::string(statusText(DMTEVBUS_TRANSFER_FAILED)).find("start the flash again"),
            std::string::npos);
  EXPECT_NE(std::string(statusText(DMTEVBUS_HOST_NOT_FOUND)).find("does not resolve"),
            std::string::npos);
}

// First use from many threads at once: one table, the same texts for all.
TEST(StatusCatalogue, TextsAreStaticAndTheSameFromEveryThread) {
  constexpr int kThreads = 8;
  std::vector<const char*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = statusText(CURLE_COULDNT_CONNECT); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const char* text : seen) {
    EXPECT_EQ(text, statusText(CURLE_COULDNT_CONNECT));
  }
  EXPECT_EQ(statusText(-5), statusText(-6));
}

}  // namespace
}  // namespace dmtevbus
