// Opening and closing the connection, the reply buffer's growth, and the
// mapping of libcurl's results. No transfer is made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/curl_library.h"
#include "client/status.h"
#include "client/target_connection.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus {
namespace {

// The connection under test: each target owns one; the tests use this one.
TargetConnection targetConnection;

// Compares every byte of the shared record, padding included, with a value-initialized record, so
// it passes only when closing wipes the whole record, and not just the pointers and lengths.
bool recordIsZero() {
  static const TargetConnection kZero{};
  return std::memcmp(&targetConnection, &kZero, sizeof kZero) == 0;
}

// Counts libcurl's global start-ups and clean-ups and the handles made, and
// can make either start-up step fail.
struct CurlCalls {
  // Counters and failure switches shared by every test; SetUp zeroes them all before each test.
  static inline int inits = 0;
  static inline int cleanups = 0;
  static inline bool failInit = false;
  static inline bool failHandle = false;

  // A forced failure returns before counting and before the real start-up, so a start-up that
  // never happened needs no clean-up and the balance check in TearDown still holds.
  static CURLcode globalInit(long flags) {
    if (failInit) {
      return CURLE_FAILED_INIT;
    }
    ++inits;
    return curl_global_init(flags);
  }
  static void globalCleanup() {
    ++cleanups;
    curl_global_cleanup();
  }
  // Returning null here makes only the handle step fail, after the global start-up has already
  // succeeded and been counted.
  static CURL* easyInit() { return failHandle ? nullptr : curl_easy_init(); }
};

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    CurlCalls::inits = CurlCalls::cleanups = 0;
    CurlCalls::failInit = CurlCalls::failHandle = false;
    // Static so the table outlives this call; only its address is handed to setCurlLibraryHooks.
    static constexpr CurlLibraryHooks kHooks = {CurlCalls::globalInit, CurlCalls::globalCleanup,
                                                CurlCalls::easyInit};
    setCurlLibraryHooks(&kHooks);
  }
  void TearDown() override {
    // Closing while the counting hooks are still installed lets the final clean-up be counted
    // before the inits-equal-cleanups check.
    closeConnection(targetConnection);
    setCurlLibraryHooks(nullptr);
    EXPECT_EQ(CurlCalls::inits, CurlCalls::cleanups) << "every start-up is matched";
  }
};

TEST_F(Connection, OpenStoresTheBaseUrlAndCloseClearsEverything) {
  ASSERT_EQ(openConnection(targetConnection, "http://127.0.0.1:8080"), kStatusSuccess);
  EXPECT_TRUE(targetConnection.libraryStarted);
  EXPECT_NE(targetConnection.easyHandle, nullptr);
  EXPECT_STREQ(targetConnection.url, "http://127.0.0.1:8080");
  EXPECT_EQ(targetConnection.baseUrlLength, 21);
  EXPECT_EQ(targetConnection.reply, targetConnection.inlineReply);
  EXPECT_EQ(targetConnection.replyCapacity, kInlineReplyCapacity);
  EXPECT_EQ(CurlCalls::inits, 1);

  closeConnection(targetConnection);
  EXPECT_TRUE(recordIsZero());
  EXPECT_EQ(CurlCalls::cleanups, 1);
  closeConnection(targetConnection);
  EXPECT_TRUE(recordIsZero());
  EXPECT_EQ(CurlCalls::cleanups, 1) << "a second close does nothing more";
}

TEST_F(Connection, ReopeningClosesTheEarlierConnectionFirst) {
  ASSERT_EQ(openConnection(targetConnection, "http://127.0.0.1:1"), kStatusSuccess);
  char piece[2000] = {};
  // 2000 bytes exceed the inline buffer, so the reply moves to a heap block before the connection
  // is reopened.
  ASSERT_EQ(appendReply(piece, 1, sizeof piece, &targetConnection), sizeof piece);
  ASSERT_NE(targetConnection.reply, targetConnection.inlineReply);

  // The heap block and the first handle would leak here otherwise (the
  // sanitizer build sees it); the start-ups stay balanced.
  ASSERT_EQ(openConnection(targetConnection, "http://127.0.0.1:2"), kStatusSuccess);
  // The second open first closes the earlier connection (one clean-up), then starts again (the
  // second init).
  EXPECT_EQ(CurlCalls::inits, 2);
  EXPECT_EQ(CurlCalls::cleanups, 1);
  EXPECT_STREQ(targetConnection.url, "http://127.0.0.1:2");
  EXPECT_EQ(targetConnection.reply, targetConnection.inlineReply);
}

TEST_F(Connection, AFailedOpenLeavesTheRecordClosed) {
  const std::string longest = "http://h/" + std::string(kMaxBaseUrlLength - 9, 'a');
  const std::string tooLong = longest + "a";
  const struct {
    const char* name;
    const char* baseUrl;
    bool failInit;
    bool failHandle;
    int32_t status;
  } cases[] = {
      {"base URL too long", tooLong.c_str(), false, false, kStatusBadData},
      {"no base URL", nullptr, false, false, kStatusBadData},
      {"global start-up fails", "http://127.0.0.1:1", true, false, kStatusTransferFailed},
      {"no easy handle", "http://127.0.0.1:1", false, true, kStatusTransferFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an open record, so a failed open must also tear down the earlier
    // connection and leave no start-up unmatched.
    ASSERT_EQ(openConnection(targetConnection, "http://127.0.0.1:1"), kStatusSuccess)
        << "an open record first";
    CurlCalls::failInit = c.failInit;
    CurlCalls::failHandle = c.failHandle;
    EXPECT_EQ(openConnection(targetConnection, c.baseUrl), c.status);
    EXPECT_TRUE(recordIsZero());
    EXPECT_EQ(CurlCalls::inits, CurlCalls::cleanups);
    // Cleared so the next iteration's first open succeeds.
    CurlCalls::failInit = CurlCalls::failHandle = false;
  }
  EXPECT_EQ(openConnection(targetConnection, longest.c_str()), kStatusSuccess)
      << "960 characters fit";
}

// One step of an appendReply script: a piece of `bytes` (as size x count),
// or a reset between two transfers.
struct Step {
  std::size_t size;
  std::size_t count;
  bool reset = false;
};

// lastTaken is appendReply's return for the final piece; length and capacity are replyLength and
// replyCapacity after the whole script.
struct AppendCase {
  const char* name;
  std::vector<Step> steps;
  bool failAllocation;
  std::size_t lastTaken;
  uint32_t length;
  uint32_t capacity;
};

// Table rows show by name in test output.
void PrintTo(const AppendCase& c, std::ostream* out) {
  *out << c.name;
}

// The table shows that growth is exact and needs one byte for the terminator: 1024 bytes need a
// 1025-byte block. When growing is impossible (allocation failure, a wrapped size, or a length
// over kMaxReplyLength), only the room left in the current block is taken. ResizeFails runs 1500
// bytes into a 1501 block, resets, adds 1400, then takes 100 of 200 because the 1601-byte resize
// fails.
const AppendCase kAppendCases[] = {
    {"Inline1023", {{1, 1023}}, false, 1023, 1023, 1024},
    {"Heap1025For1024", {{1, 1024}}, false, 1024, 1024, 1025},
    {"ItemsOfFourBytes", {{4, 256}}, false, 1024, 1024, 1025},
    {"TwoPiecesOf700", {{1, 700}, {700, 1}}, false, 700, 1400, 1401},
    {"SmallAfterLargeReusesBlock", {{1, 5000}, {0, 0, true}, {1, 10}}, false, 10, 10, 5001},
    {"ZeroBytePiece", {{1, 5}, {1, 0}}, false, 0, 5, 1024},
    {"AllocationFails", {{1, 2000}}, true, 1023, 1023, 1024},
    {"ResizeFails", {{1, 1500}, {0, 0, true}, {1, 1400}, {1, 200}}, true, 100, 1500, 1501},
    {"SizeTimesCountWraps", {{1, 10}, {SIZE_MAX / 2 + 1, 2}}, false, 1013, 1023, 1024},
    {"LengthPlusPieceWraps32Bits", {{1, 10}, {1, UINT32_MAX - 5}}, false, 1013, 1023, 1024},
    {"UpToTheLimit",
     {{1, kMaxReplyLength}},
     false,
     kMaxReplyLength,
     kMaxReplyLength,
     kMaxReplyLength + 1},
    {"PastTheLimit",
     {{1, kMaxReplyLength - 10}, {1, 11}},
     false,
     0,
     kMaxReplyLength - 10,
     kMaxReplyLength - 9},
    {"PastTheLimitTakesOnlyTheRoomLeft",
     {{1, kMaxReplyLength - 10}, {0, 0, true}, {1, 1000}, {1, kMaxReplyLength - 999}},
     false,
     kMaxReplyLength - 1010,
     kMaxReplyLength - 10,
     kMaxReplyLength - 9},
};

class AppendReply : public ::testing::TestWithParam<AppendCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(openConnection(targetConnection, "http://127.0.0.1:1"), kStatusSuccess);
  }
  void TearDown() override { closeConnection(targetConnection); }
};

TEST_P(AppendReply, GrowsExactlyAndKeepsTheTextTerminated) {
  const AppendCase& c = GetParam();
  std::string expected;
  std::size_t taken = 0;
  char fill = 'a';
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    if (step.reset) {
      ASSERT_EQ(resetTransfer(targetConnection), CURLE_OK);
      expected.clear();
      continue;
    }
    // The allocator fails only for the last piece of a script.
    const bool last = i + 1 == c.steps.size();
    // The failing allocator is installed only for the final piece and is removed when this
    // optional goes out of scope at the end of the iteration.
    std::optional<testing::CountedMemory> failing;
    if (last && c.failAllocation) {
      failing.emplace(testing::Seams::kLibrary, testing::failFrom(1));
    }
    // Only what appendReply may take is ever read; a size past the limit
    // is never copied in full.
    const bool wraps = step.count != 0 && step.size > SIZE_MAX / step.count;
    std::vector<char> data(
        wraps ? 8192 : std::min<std::size_t>(step.size * step.count, kMaxReplyLength), fill);
    taken = appendReply(data.data(), step.size, step.count, &targetConnection);
    // A new fill letter for each piece makes a copy at the wrong offset show up in the text
    // comparison.
    expected.append(taken, fill);
    ++fill;
  }
  EXPECT_EQ(taken, c.lastTaken);
  EXPECT_EQ(targetConnection.replyLength, c.length);
  EXPECT_EQ(targetConnection.replyCapacity, c.capacity);
  // The inline buffer is 1024 bytes, so the reply stays inline exactly when the expected capacity
  // is 1024.
  EXPECT_EQ(targetConnection.reply == targetConnection.inlineReply, c.capacity == 1024);
  ASSERT_EQ(expected.size(), c.length);
  EXPECT_EQ(std::string(targetConnection.reply, c.length), expected);
  EXPECT_EQ(targetConnection.reply[c.length], '\0');
}

// Each instance is named after its row, for example Cases/AppendReply.ResizeFails.
INSTANTIATE_TEST_SUITE_P(Cases, AppendReply, ::testing::ValuesIn(kAppendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An abort request turns a connect failure into kStatusAborted but leaves success and a resolve
// failure as they are. A refused resend turns a callback abort into kStatusTransferFailed.
TEST(MapTransferResult, FollowsTheTable) {
  const struct {
    CURLcode code;
    bool abortRequested;
    int32_t status;
    bool resendRefused = false;
  } cases[] = {
      {CURLE_OK, false, kStatusSuccess},
      {CURLE_OK, true, kStatusSuccess},
      {CURLE_COULDNT_CONNECT, false, kStatusConnectFailed},
      {CURLE_COULDNT_CONNECT, true, kStatusAborted},
      {CURLE_OPERATION_TIMEDOUT, false, kStatusTimedOut},
      {CURLE_ABORTED_BY_CALLBACK, false, kStatusAborted},
      // A firmware block that libcurl would have sent a second time.
      {CURLE_ABORTED_BY_CALLBACK, false, kStatusTransferFailed, true},
      {CURLE_WRITE_ERROR, false, kStatusTransferFailed},
      {CURLE_FAILED_INIT, false, kStatusTransferFailed},
      {CURLE_COULDNT_RESOLVE_HOST, true, kStatusTransferFailed},
  };
  for (const auto& c : cases) {
    targetConnection.abortRequested = c.abortRequested;
    targetConnection.resendRefused = c.resendRefused;
    EXPECT_EQ(mapTransferResult(targetConnection, c.code), c.status)
        << c.code << " abort " << c.abortRequested << " resend refused " << c.resendRefused;
  }
  // Cleared because the record is shared with every later test.
  targetConnection.abortRequested = false;
  targetConnection.resendRefused = false;
}

}  // namespace
}  // namespace dmtevbus
