// A refusal on a target handle never reads as success, while the eight keep
// their own rules beside it; and dmTEVBusTargetFlashEx's options, observer
// steps, cancels and report, through the shared library against a scripted
// web server on 127.0.25.x.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "dmTEVBus.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"

namespace dmtevbus::testing {
namespace {

// The octet FakeLocator is given to choose this file's loopback address, which differs from the
// octets the other adapter tests use.
constexpr int kRefusalsOctet = 25;
// Ten seconds, the limit each handle is opened with.
constexpr uint32_t kTimeoutMs = 10000;

// The target's own pretty-printed error layout, with code 0 and with code -123; the eight exports
// read a code only in this layout, as the ErrorDocuments cases show.
const std::string kPretty0 = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": 0\n}";
const std::string kPrettyCode = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -123\n}";

// The firmware requests by their resource, "Write" for instance.
std::string resourceOf(const RecordedRequest& request) {
  // A target without "/firmware/" is taken as a configuration request, the only other kind these
  // tests send.
  const std::string::size_type at = request.target.find("/firmware/");
  if (at == std::string::npos) {
    return "ConfigurationData";
  }
  // Skips the ten characters of "/firmware/", so "/kinoVectorTEV/v1/firmware/Write/0/3" gives
  // "Write/0/3" and then the resource "Write".
  const std::string rest = request.target.substr(at + 10);
  return rest.substr(0, rest.find('/'));
}

ScriptedReply reply(int status, const std::string& body) {
  ScriptedReply scripted;
  scripted.status = status;
  scripted.body = body;
  return scripted;
}

// A locator and a web server on one address of this family; the web server
// answers each resource from a queue of its own, then as a target that
// takes firmware does.
class ScriptedTarget {
 public:
  ScriptedTarget()
      : locator_(std::make_unique<FakeLocator>(kRefusalsOctet)),
        web_(std::make_unique<FakeWebServer>(locator_->address())) {
    locator_->answerService("http", LocatorAnswer{FakeLocator::portReply(web_->port())});
    // Runs for each request the web server receives, so the queues are read under the same lock
    // that queue() takes. A queued reply wins; once a resource's queue is empty, a write gets an
    // empty 200, a configuration request gets "0" and any other resource gets "true".
    web_->setHandler([this](const RecordedRequest& request) {
      std::lock_guard<std::mutex> hold(mutex_);
      const std::string resource = resourceOf(request);
      // The map creates an empty queue the first time a resource is seen, so an unscripted
      // resource falls straight through to the defaults.
      std::deque<ScriptedReply>& queue = queues_[resource];
      if (!queue.empty()) {
        ScriptedReply next = queue.front();
        queue.pop_front();
        return next;
      }
      if (resource == "Write") {
        return reply(200, "");
      }
      return reply(200, resource == "ConfigurationData" ? "0" : "true");
    });
  }
  // Closes the handle that open() stored; it is still null when open() was never called.
  ~ScriptedTarget() { dmTEVBusCloseTarget(handle_); }

  // The pointer stays valid only while the locator lives, which is as long as this object.
  const char* host() const { return locator_->address().c_str(); }
  dmTEVBusTarget* open() {
    // EXPECT, not ASSERT, because this function returns a value; callers check the handle for null
    // themselves.
    EXPECT_EQ(dmTEVBusOpenTarget(host(), kTimeoutMs, &handle_), 0);
    return handle_;
  }
  // The next request for resource gets reply, after those queued before.
  void queue(const std::string& resource, const ScriptedReply& scripted) {
    std::lock_guard<std::mutex> hold(mutex_);
    queues_[resource].push_back(scripted);
  }
  // Every request for resource gets reply from now on.
  void always(const std::string& resource, const ScriptedReply& scripted) {
    // Queues 64 copies, more than any test here sends of one resource; a 65th request would get
    // the default reply again.
    for (int i = 0; i < 64; ++i) {
      queue(resource, scripted);
    }
  }
  // The resources asked, "Write/0/3" with its words, the others bare.
  std::vector<std::string> requests() const {
    std::vector<std::string> seen;
    for (const RecordedRequest& request : web_->requests()) {
      std::string resource = resourceOf(request);
      // A write keeps its first word and word count, so the target above reads "Write/0/3" and
      // compares equal to kW3.
      if (resource == "Write") {
        resource = request.target.substr(request.target.find("Write/"));
      }
      seen.push_back(resource);
    }
    return seen;
  }

 private:
  std::unique_ptr<FakeLocator> locator_;
  std::unique_ptr<FakeWebServer> web_;
  std::mutex mutex_;
  // One FIFO per resource name, shared by the test thread and the web server's handler and guarded
  // by mutex_.
  std::map<std::string, std::deque<ScriptedReply>> queues_;
  dmTEVBusTarget* handle_ = nullptr;
};

// --- Error documents and false answers, a handle beside the eight ---

struct DocumentCase {
  const char* name;
  // Also what dmTEVBusTargetLastHttpStatus must report after the handle's get.
  int httpStatus;
  std::string body;
  // The same result is expected from the handle's get and from its set.
  int32_t handle;  // a handle's get and set
  // The eight's answers to the same reply, from dmTEVBusGetConfigurationData and
  // dmTEVBusSetConfigurationData.
  int32_t eightGet;
  int32_t eightSet;
};

// Lets gtest print a case by its name rather than as raw bytes when an expectation fails.
void PrintTo(const DocumentCase& c, std::ostream* out) {
  *out << c.name;
}

class ErrorDocuments : public ::testing::TestWithParam<DocumentCase> {};

// The same reply to a handle and to the eight: the handle takes an error
// document in any layout and refuses one without a usable code; the eight
// know only the target's own layout and take the code as read. A get that
// fails never writes the value, and neither does one answered by an error
// document.
TEST_P(ErrorDocuments, AHandleRefusesWhatTheEightReadAsBefore) {
  const DocumentCase& c = GetParam();
  ScriptedTarget target;
  dmTEVBusTarget* handle = target.open();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0);
  // Four replies, one each for the handle's get, the handle's set, the eight's get and the eight's
  // set, consumed in that order.
  for (int i = 0; i < 4; ++i) {
    target.queue("ConfigurationData", reply(c.httpStatus, c.body));
  }
  uint32_t value = 99;
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(handle, 1, 2, &value, 0), c.handle);
  // The status of the get just made, checked even when the result is a refusal.
  EXPECT_EQ(dmTEVBusTargetLastHttpStatus(handle), c.httpStatus);
  EXPECT_EQ(dmTEVBusTargetSetConfigurationData(handle, 1, 2, 3, 0), c.handle);
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), c.eightGet);
  EXPECT_EQ(dmTEVBusSetConfigurationData(1, 2, 3, 0), c.eightSet);
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
}

// In the eight's columns, a fractional code is truncated, so -1.5 gives -1, and an out-of-range
// one is capped, so 1e12 gives 2147483647, while the handle refuses both. A compact document
// defeats the eight's get, which answers invalid value, yet their set answers 0 to it.
INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorDocuments,
    ::testing::Values(
        DocumentCase{"TargetsOwnLayout", 200, kPrettyCode, -123, -123, -123},
        DocumentCase{"Compact", 200, R"({"kdx_obj_type":"kdx_error","code":-40901})", -40901,
                     DMTEVBUS_INVALID_VALUE, 0},
        DocumentCase{"CodeZero", 200, kPretty0, DMTEVBUS_TARGET_REFUSED, 0, 0},
        DocumentCase{"CompactCodeZero", 200, R"({"kdx_obj_type":"kdx_error","code":0})",
                     DMTEVBUS_TARGET_REFUSED, DMTEVBUS_INVALID_VALUE, 0},
        DocumentCase{"CodeAString", 200,
                     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": \"-5\"\n}",
                     DMTEVBUS_TARGET_REFUSED, 0, 0},
        DocumentCase{"CodeNull", 200,
                     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": null\n}",
                     DMTEVBUS_TARGET_REFUSED, 0, 0},
        DocumentCase{"CodeAFraction", 200,
                     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -1.5\n}",
                     DMTEVBUS_TARGET_REFUSED, -1, -1},
        DocumentCase{"CodeOutOfRange", 200,
                     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": 1e12\n}",
                     DMTEVBUS_TARGET_REFUSED, 2147483647, 2147483647},
        DocumentCase{"NoCode", 200, "{\n   \"kdx_obj_type\": \"kdx_error\"\n}",
                     DMTEVBUS_TARGET_REFUSED, DMTEVBUS_TARGET_ERROR, DMTEVBUS_TARGET_ERROR},
        // Cut short: it cannot be told from a refusal, so it is none of success.
        DocumentCase{"CompactCutShort", 200, R"({"kdx_obj_type":"kdx_error","code":)",
                     DMTEVBUS_INVALID_VALUE, DMTEVBUS_INVALID_VALUE, 0},
        DocumentCase{"UnderAnHttpRefusal", 500, R"({"kdx_obj_type":"kdx_error","code":0})",
                     DMTEVBUS_TARGET_ERROR, DMTEVBUS_TARGET_ERROR, DMTEVBUS_TARGET_ERROR}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) {
      // The case names become test names, so each must be unique and made of letters, digits and
      // underscores only.
      return std::string(info.param.name);
    });

TEST(FalseAnswers, AStartOrStopAnsweredFalseIsRefusedOnAHandleOnly) {
  ScriptedTarget target;
  dmTEVBusTarget* handle = target.open();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0);
  // Each resource has its own queue, so the handle's and the eight's start and stop all read
  // "false".
  for (const char* resource : {"StartDownload", "StopDownload"}) {
    target.always(resource, reply(200, "false"));
  }
  EXPECT_EQ(dmTEVBusTargetStartFirmwareDownload(handle, 0), DMTEVBUS_DOWNLOAD_REFUSED);
  EXPECT_EQ(dmTEVBusTargetStopFirmwareDownload(handle, 0), DMTEVBUS_DOWNLOAD_REFUSED);
  EXPECT_EQ(dmTEVBusStartFirmwareDownload(0), 0);
  EXPECT_EQ(dmTEVBusStopFirmwareDownload(0), 0);
  // A support question answered false is an answer, not a refusal.
  target.always("SupportsDownload", reply(200, "false"));
  uint8_t supported = 9;
  // Starting from 9, a 0 here shows the answer was written and not left alone.
  EXPECT_EQ(dmTEVBusTargetSupportsFirmwareDownload(handle, 0, &supported), 0);
  EXPECT_EQ(supported, 0);
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
}

// --- The flash: steps, report, cancels ---

const std::vector<int32_t> kImage = {1, 2, 3, 4, 5, 6, 7};  // blocks of 3, 3 and 1

// One observer call as recorded. Attempt 0 belongs to the support question asked before any
// download; download attempts count from 1.
struct Step {
  uint32_t attempt;
  uint32_t stage;
  uint32_t wordsSent;
  int32_t status;
  int32_t httpStatus;
  // Needed so EXPECT_EQ can compare whole vectors of steps.
  bool operator==(const Step& other) const {
    return attempt == other.attempt && stage == other.stage && wordsSent == other.wordsSent &&
           status == other.status && httpStatus == other.httpStatus;
  }
};

// Prints a step readably when a vector comparison fails.
void PrintTo(const Step& s, std::ostream* out) {
  *out << "{" << s.attempt << ", stage " << s.stage << ", " << s.wordsSent << " words, " << s.status
       << ", " << s.httpStatus << "}";
}

// The observer: records each step, and cancels at the one numbered cancelAt
// (1 for the first; 0 never).
struct Observed {
  std::vector<Step> steps;
  uint32_t wordsTotal = 0;
  std::size_t cancelAt = 0;
};

// Cancels by returning 1 at the step whose 1-based count equals cancelAt. With cancelAt 0 this
// never happens, because the count is at least 1 once the step is pushed.
int32_t DMTEVBUS_CALL observe(void* user, const dmTEVBusFlashStep* step) {
  auto* observed = static_cast<Observed*>(user);
  observed->steps.push_back(
      {step->attempt, step->stage, step->wordsSent, step->status, step->httpStatus});
  // Overwritten at every step; the flash tests expect it to equal the image's 7 words in every
  // case, even one that ends at the support question.
  observed->wordsTotal = step->wordsTotal;
  return observed->steps.size() == observed->cancelAt ? 1 : 0;
}

// The size tells the library which fields the caller filled. Three-word blocks cut the 7-word
// image into 3, 3 and 1, and a 1 ms delay keeps retries quick.
dmTEVBusFlashOptions optionsFor(Observed* observed, uint32_t retries) {
  dmTEVBusFlashOptions options{};
  options.size = sizeof options;
  options.blockWords = 3;
  options.retries = retries;
  options.retryDelayMs = 1;
  options.observer = observe;
  options.user = observed;
  return options;
}

// Only the size is set, so any other nonzero field afterwards must have been written by the
// library.
dmTEVBusFlashReport emptyReport() {
  dmTEVBusFlashReport report{};
  report.size = sizeof report;
  return report;
}

constexpr uint32_t kSupports = DMTEVBUS_STAGE_SUPPORTS;
constexpr uint32_t kStart = DMTEVBUS_STAGE_START;
constexpr uint32_t kWrite = DMTEVBUS_STAGE_WRITE;
constexpr uint32_t kStop = DMTEVBUS_STAGE_STOP;
constexpr uint32_t kDone = DMTEVBUS_STAGE_DONE;
// The status a step shows when the reply's HTTP status, 409 or 503 in these cases, fails the
// request.
constexpr int32_t kHttpRefusal = DMTEVBUS_TARGET_ERROR;

// HTTP 409, used where a start finds the target busy.
const ScriptedReply kBusy = reply(409, "");
const ScriptedReply kUnavailable = reply(503, "");
const ScriptedReply kFalse = reply(200, "false");
const ScriptedReply kOk = reply(200, "");
const ScriptedReply kTrue = reply(200, "true");

struct FlashCase {
  const char* name;
  // Queued by resource, so only the order within one resource matters: {"Write", kOk}, {"Write",
  // kUnavailable} means the first write is answered 200 and the second 503.
  std::vector<std::pair<std::string, ScriptedReply>> script;  // queued, in order
  uint32_t retries;
  int32_t status;
  std::vector<Step> steps;
  std::vector<std::string> requests;
  // The report: attempts, stage, words; the first failure, its HTTP status
  // and stage.
  uint32_t attempts;
  uint32_t stage;
  uint32_t wordsSent;
  int32_t firstFailure;
  int32_t firstFailureHttpStatus;
  uint32_t firstFailureStage;
};

void PrintTo(const FlashCase& c, std::ostream* out) {
  *out << c.name;
}

// The requests for a 3-word block and for the final 1-word block, both from first word 0.
const std::string kW3 = "Write/0/3";
const std::string kW1 = "Write/0/1";

// A whole download's steps after its start, in attempt n.
std::vector<Step> wholeDownload(uint32_t n) {
  // A step with HTTP status 0 marks a stage beginning. Each block then adds a step carrying the
  // words sent so far and its HTTP status: 3, 6 and then 7. A stop that succeeds shows only as the
  // done step after its own stage-beginning step.
  return {{n, kStart, 0, 0, 0},   {n, kWrite, 0, 0, 0},   {n, kWrite, 3, 0, 200},
          {n, kWrite, 6, 0, 200}, {n, kWrite, 7, 0, 200}, {n, kStop, 7, 0, 0},
          {n, kDone, 7, 0, 0}};
}

// Takes head by value, so the argument is left unchanged and the joined copy is returned.
std::vector<Step> join(std::vector<Step> head, const std::vector<Step>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The requests of one full download: start, the three blocks, then stop.
const std::vector<std::string> kWholeDownload = {"StartDownload", kW3, kW3, kW1, "StopDownload"};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class FlashSteps : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashSteps, TellEachStageBlockAndFailureAndEndInTheReport) {
  const FlashCase& c = GetParam();
  ScriptedTarget target;
  dmTEVBusTarget* handle = target.open();
  ASSERT_NE(handle, nullptr);
  // Scripted before the flash starts; anything left unscripted gets the target's default replies.
  for (const auto& [resource, scripted] : c.script) {
    target.queue(resource, scripted);
  }
  Observed observed;
  const dmTEVBusFlashOptions options = optionsFor(&observed, c.retries);
  // Starts out empty, so every field compared below must come from the flash.
  dmTEVBusFlashReport report = emptyReport();
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, static_cast<uint32_t>(kImage.size()), kImage.data(),
                                  &options, &report),
            c.status);
  EXPECT_EQ(observed.steps, c.steps);
  // The total comes from the steps and equals the image length whatever the case.
  EXPECT_EQ(observed.wordsTotal, kImage.size());
  EXPECT_EQ(target.requests(), c.requests);
  // The library leaves the caller's size as it was passed.
  EXPECT_EQ(report.size, sizeof report);
  EXPECT_EQ(report.status, c.status);
  EXPECT_EQ(report.attempts, c.attempts);
  EXPECT_EQ(report.stage, c.stage);
  EXPECT_EQ(report.wordsSent, c.wordsSent);
  EXPECT_EQ(report.firstFailure, c.firstFailure);
  EXPECT_EQ(report.firstFailureHttpStatus, c.firstFailureHttpStatus);
  EXPECT_EQ(report.firstFailureStage, c.firstFailureStage);
}

// Trace of SucceedsOnARetryAfterAFailedBlock: the first block is answered 200 and the second 503,
// so attempt 1 stops at 3 words and the retry sends all three blocks again. The report then gives
// 2 attempts, stage done and 7 words, and keeps the 503 in the write stage as its first failure.
// Attempts count downloads only, so a flash that ends at the support question reports 0. The
// status is the last attempt's, while the first-failure fields hold the earliest failure.
INSTANTIATE_TEST_SUITE_P(
    Flashes, FlashSteps,
    ::testing::Values(
        FlashCase{"Succeeds",
                  {},
                  0,
                  0,
                  join({{0, kSupports, 0, 0, 0}}, wholeDownload(1)),
                  join({"SupportsDownload"}, kWholeDownload),
                  1,
                  kDone,
                  7,
                  0,
                  0,
                  0},
        FlashCase{"SucceedsOnARetryAfterAFailedBlock",
                  {{"Write", kOk}, {"Write", kUnavailable}},
                  1,
                  0,
                  join({{0, kSupports, 0, 0, 0},
                        {1, kStart, 0, 0, 0},
                        {1, kWrite, 0, 0, 0},
                        {1, kWrite, 3, 0, 200},
                        {1, kWrite, 3, kHttpRefusal, 503}},
                       wholeDownload(2)),
                  join({"SupportsDownload", "StartDownload", kW3, kW3}, kWholeDownload),
                  2,
                  kDone,
                  7,
                  kHttpRefusal,
                  503,
                  kWrite},
        // The retry's start finds the target still busy: that attempt
        // fails, and the next one goes through.
        FlashCase{"ABusyStartInARetryIsThatAttemptsFailure",
                  {{"Write", kUnavailable}, {"StartDownload", kTrue}, {"StartDownload", kBusy}},
                  2,
                  0,
                  join({{0, kSupports, 0, 0, 0},
                        {1, kStart, 0, 0, 0},
                        {1, kWrite, 0, 0, 0},
                        {1, kWrite, 0, kHttpRefusal, 503},
                        {2, kStart, 0, 0, 0},
                        {2, kStart, 0, kHttpRefusal, 409}},
                       wholeDownload(3)),
                  join({"SupportsDownload", "StartDownload", kW3, "StartDownload"}, kWholeDownload),
                  3,
                  kDone,
                  7,
                  kHttpRefusal,
                  503,
                  kWrite},
        // Given up: the status is the last attempt's, the report keeps the
        // first cause.
        FlashCase{"GivesUpWithTheLastStatusAndTheFirstCause",
                  {{"Write", reply(200, R"({"kdx_obj_type":"kdx_error","code":-40901})")},
                   {"StartDownload", kTrue},
                   {"StartDownload", kBusy}},
                  1,
                  kHttpRefusal,
                  {{0, kSupports, 0, 0, 0},
                   {1, kStart, 0, 0, 0},
                   {1, kWrite, 0, 0, 0},
                   {1, kWrite, 0, -40901, 200},
                   {2, kStart, 0, 0, 0},
                   {2, kStart, 0, kHttpRefusal, 409}},
                  {"SupportsDownload", "StartDownload", kW3, "StartDownload"},
                  2,
                  kStart,
                  0,
                  -40901,
                  200,
                  kWrite},
        // Every block refused with a code of 0: never success.
        FlashCase{"BlocksRefusedWithoutACode",
                  {{"Write", reply(200, kPretty0)}, {"Write", reply(200, kPretty0)}},
                  1,
                  DMTEVBUS_TARGET_REFUSED,
                  {{0, kSupports, 0, 0, 0},
                   {1, kStart, 0, 0, 0},
                   {1, kWrite, 0, 0, 0},
                   {1, kWrite, 0, DMTEVBUS_TARGET_REFUSED, 200},
                   {2, kStart, 0, 0, 0},
                   {2, kWrite, 0, 0, 0},
                   {2, kWrite, 0, DMTEVBUS_TARGET_REFUSED, 200}},
                  {"SupportsDownload", "StartDownload", kW3, "StartDownload", kW3},
                  2,
                  kWrite,
                  0,
                  DMTEVBUS_TARGET_REFUSED,
                  200,
                  kWrite},
        // The first start's failure ends the flash, retries or not.
        FlashCase{
            "TheFirstStartFails",
            {{"StartDownload", kBusy}},
            3,
            kHttpRefusal,
            {{0, kSupports, 0, 0, 0}, {1, kStart, 0, 0, 0}, {1, kStart, 0, kHttpRefusal, 409}},
            {"SupportsDownload", "StartDownload"},
            1,
            kStart,
            0,
            kHttpRefusal,
            409,
            kStart},
        // A start answered false ends the flash, even in a retry.
        FlashCase{"AStartAnsweredFalseInARetry",
                  {{"Write", kUnavailable}, {"StartDownload", kTrue}, {"StartDownload", kFalse}},
                  3,
                  DMTEVBUS_DOWNLOAD_REFUSED,
                  {{0, kSupports, 0, 0, 0},
                   {1, kStart, 0, 0, 0},
                   {1, kWrite, 0, 0, 0},
                   {1, kWrite, 0, kHttpRefusal, 503},
                   {2, kStart, 0, 0, 0},
                   {2, kStart, 0, DMTEVBUS_DOWNLOAD_REFUSED, 200}},
                  {"SupportsDownload", "StartDownload", kW3, "StartDownload"},
                  2,
                  kStart,
                  0,
                  kHttpRefusal,
                  503,
                  kWrite},
        // A stop answered false is a failed download, and retried.
        FlashCase{"AStopAnsweredFalse",
                  {{"StopDownload", kFalse}},
                  1,
                  0,
                  join({{0, kSupports, 0, 0, 0},
                        {1, kStart, 0, 0, 0},
                        {1, kWrite, 0, 0, 0},
                        {1, kWrite, 3, 0, 200},
                        {1, kWrite, 6, 0, 200},
                        {1, kWrite, 7, 0, 200},
                        {1, kStop, 7, 0, 0},
                        {1, kStop, 7, DMTEVBUS_DOWNLOAD_REFUSED, 200}},
                       wholeDownload(2)),
                  join(join({"SupportsDownload"}, kWholeDownload), kWholeDownload),
                  2,
                  kDone,
                  7,
                  DMTEVBUS_DOWNLOAD_REFUSED,
                  200,
                  kStop},
        FlashCase{"TheSupportQuestionFails",
                  {{"SupportsDownload", kUnavailable}},
                  3,
                  kHttpRefusal,
                  {{0, kSupports, 0, 0, 0}, {0, kSupports, 0, kHttpRefusal, 503}},
                  {"SupportsDownload"},
                  0,
                  kSupports,
                  0,
                  kHttpRefusal,
                  503,
                  kSupports},
        FlashCase{
            "NoFirmwareThere",
            {{"SupportsDownload", kFalse}},
            3,
            DMTEVBUS_FIRMWARE_NOT_SUPPORTED,
            {{0, kSupports, 0, 0, 0}, {0, kSupports, 0, DMTEVBUS_FIRMWARE_NOT_SUPPORTED, 200}},
            {"SupportsDownload"},
            0,
            kSupports,
            0,
            DMTEVBUS_FIRMWARE_NOT_SUPPORTED,
            200,
            kSupports}),
    [](const ::testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

// The steps allowed before the cancel, the requests expected to reach the target, and the report's
// stage at the cancel.
struct CancelCase {
  const char* name;
  std::size_t cancelAt;  // the step, 1 for the first
  std::vector<std::string> requests;
  uint32_t stage;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
  *out << c.name;
}

class FlashCancels : public ::testing::TestWithParam<CancelCase> {};

// Steps of a flash whose second block fails once, with a retry left:
// supports, start, write, 3 words, the failure, then the retry.
TEST_P(FlashCancels, EndAtOnceWithoutAFurtherBlockARetryOrAStop) {
  const CancelCase& c = GetParam();
  ScriptedTarget target;
  dmTEVBusTarget* handle = target.open();
  ASSERT_NE(handle, nullptr);
  // The first write is answered 200 and the second 503, which makes step 5 a failure and leaves
  // one retry.
  target.queue("Write", kOk);
  target.queue("Write", kUnavailable);
  Observed observed;
  observed.cancelAt = c.cancelAt;
  const dmTEVBusFlashOptions options = optionsFor(&observed, 1);
  dmTEVBusFlashReport report = emptyReport();
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, static_cast<uint32_t>(kImage.size()), kImage.data(),
                                  &options, &report),
            DMTEVBUS_ABORTED);
  // The cancelling step is the last one: the observer is never called after returning 1.
  EXPECT_EQ(observed.steps.size(), c.cancelAt);
  EXPECT_EQ(report.stage, c.stage);
  // A request that could come late would show with the next one.
  uint32_t value = 0;
  // A request from the cancelled flash that arrived late would appear before this one in the list
  // below.
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(handle, 1, 1, &value, 0), 0);
  EXPECT_EQ(target.requests(), join(c.requests, {"ConfigurationData"}));
}

// Steps run 1 supports, 2 start, 3 write, 4 three words, 5 the failure, 6 the retry's start, 7
// write, 8 to 10 the three blocks and 11 stop. A cancel at a stage's beginning step stops that
// stage's request: at 11 no StopDownload is sent, and at 2 no StartDownload.
INSTANTIATE_TEST_SUITE_P(
    Points, FlashCancels,
    ::testing::Values(
        CancelCase{"BeforeAnything", 1, {}, kSupports},
        CancelCase{"AsTheStartBegins", 2, {"SupportsDownload"}, kStart},
        CancelCase{"AfterTheFirstBlock", 4, {"SupportsDownload", "StartDownload", kW3}, kWrite},
        CancelCase{"WhenABlockFails", 5, {"SupportsDownload", "StartDownload", kW3, kW3}, kWrite},
        CancelCase{"AsTheStopBegins",
                   11,
                   {"SupportsDownload", "StartDownload", kW3, kW3, "StartDownload", kW3, kW3, kW1},
                   kStop}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// --- Arguments: words, options and report sizes ---

// A later version's structures: the first version's fields, then more.
struct LaterOptions {
  // Carries dmTEVBusFlashOptions followed by one more field, so its size is larger than the
  // library's own structure.
  dmTEVBusFlashOptions first;
  uint32_t laterField;
};
struct LaterReport {
  dmTEVBusFlashReport first;
  uint32_t laterField;
};

TEST(FlashArguments, NoWordsOrTooShortAStructureSendNothing) {
  ScriptedTarget target;
  dmTEVBusTarget* handle = target.open();
  ASSERT_NE(handle, nullptr);
  const int32_t words[] = {1};
  dmTEVBusFlashOptions shortOptions{};
  // One byte short of the fields the library needs.
  shortOptions.size = sizeof shortOptions - 1;
  dmTEVBusFlashReport report = emptyReport();
  // Set so the check below shows the library overwrote it with 0.
  report.attempts = 77;

  // A count of zero is refused even when words are given, and a count with null words is refused
  // too.
  EXPECT_EQ(dmTEVBusTargetFlash(handle, 0, 0, words, 0, 0, nullptr, nullptr),
            DMTEVBUS_INVALID_VALUE);
  EXPECT_EQ(dmTEVBusTargetFlash(handle, 0, 1, nullptr, 0, 0, nullptr, nullptr),
            DMTEVBUS_INVALID_VALUE);
  // A report of full size is still written on this early refusal, with the status, 0 attempts and
  // stage 0.
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, 0, words, nullptr, &report), DMTEVBUS_INVALID_VALUE);
  EXPECT_EQ(report.status, DMTEVBUS_INVALID_VALUE);
  EXPECT_EQ(report.attempts, 0u);
  EXPECT_EQ(report.stage, 0u);
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, 1, words, &shortOptions, nullptr),
            DMTEVBUS_INVALID_VALUE);
  dmTEVBusFlashReport shortReport{};
  shortReport.size = sizeof shortReport - 1;
  // Set so the check below can show that the short report was left untouched.
  shortReport.status = 55;
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, 1, words, nullptr, &shortReport),
            DMTEVBUS_INVALID_VALUE);
  EXPECT_EQ(shortReport.status, 55) << "a report too short to hold the fields is not written";
  // No refusal above sends any request, not even the support question.
  EXPECT_TRUE(target.requests().empty());
}

TEST(FlashArguments, DefaultsAndLongerStructuresAreTaken) {
  ScriptedTarget target;
  dmTEVBusTarget* handle = target.open();
  ASSERT_NE(handle, nullptr);
  // With the default of 256 words per block, 300 words go out as a block of 256 and one of 44.
  const std::vector<int32_t> image(300, 5);
  LaterReport report{};
  // The size covers the extra field; the library must accept it and write only the fields it
  // knows.
  report.first.size = sizeof report;
  report.laterField = 0xABCD;
  // Null options: blocks of 256 words.
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, 300, image.data(), nullptr, &report.first), 0);
  EXPECT_EQ(report.first.size, sizeof report);
  EXPECT_EQ(report.first.stage, kDone);
  EXPECT_EQ(report.laterField, 0xABCDu) << "a field the library does not know is left alone";
  EXPECT_EQ(target.requests(),
            (std::vector<std::string>{"SupportsDownload", "StartDownload", "Write/0/256",
                                      "Write/0/44", "StopDownload"}));
  Observed observed;
  // The extra field holds 7. The observer is still called, which shows the known fields were read
  // from a larger structure.
  LaterOptions options{optionsFor(&observed, 0), 7};
  options.first.size = sizeof options;
  EXPECT_EQ(dmTEVBusTargetFlashEx(handle, 0, 300, image.data(), &options.first, nullptr), 0);
  // The flash reaches the done stage with the options taken from the larger structure.
  EXPECT_EQ(observed.steps.back().stage, kDone);
}

}  // namespace
}  // namespace dmtevbus::testing
