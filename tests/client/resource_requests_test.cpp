// The six requests against a loopback web server: what goes on the wire,
// how replies are decoded, and how transfers end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/resource_requests.h"
#include "client/status.h"
#include "client/target_connection.h"
#include "tests/support/memory/counted_memory.h"
#include "tests/support/web_server/fake_web_server.h"
#include "tools/sockets/socket.h"

namespace dmtevbus {
namespace {

// The connection under test: each target owns one; the tests use this one.
TargetConnection targetConnection;

using testing::CountedMemory;
using testing::FakeWebServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Stored in httpStatus before calls so a test can tell whether a request wrote the HTTP status; no
// HTTP status is negative.
constexpr int32_t kUntouched = -7777;

// A port on 127.0.0.1 that is bound but not listening, so a connection to it
// is refused for certain, for as long as the object lives.
class RefusingPort {
 public:
  // Port 0 lets the system choose a free port, and localPort reads it back; a bind failure throws,
  // so the test errors instead of using a port that might accept.
  RefusingPort()
      : socket_(
            sockets::Socket::bindStream("127.0.0.1", 0, false, sockets::Mode::kBlocking, false)),
        port_(socket_.localPort()) {
    if (!socket_.valid() || port_ == 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // socket_ must be declared before port_: members are initialised in declaration order, and port_
  // is read from socket_.
  sockets::Socket socket_;
  uint16_t port_;
};

class Requests : public ::testing::Test {
 protected:
  // Every test starts with the shared record open on this fixture's own server and ends with it
  // closed, so no state carries from one test into the next.
  void SetUp() override {
    ASSERT_EQ(openConnection(targetConnection, server.baseUrl().c_str()), kStatusSuccess);
  }
  void TearDown() override { closeConnection(targetConnection); }

  // Queued replies are consumed one per request in queue order, which the tests rely on when they
  // queue several ahead of the requests.
  void reply(int status, std::string body) {
    ScriptedReply scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    server.queueReply(std::move(scripted));
  }

  FakeWebServer server;
  // Reset to kUntouched for each test by the fixture's construction.
  int32_t httpStatus = kUntouched;
};

// --- What goes on the wire --------------------------------------------------

struct WireCase {
  const char* name;
  // Performs one request, storing the HTTP status through the pointer it is given, and returns the
  // client's status.
  std::function<int32_t(int32_t*)> run;
  // A body the request can decode, so the call succeeds and the test gets to the wire checks.
  const char* replyBody;
  const char* method;
  const char* target;
  const char* body;  // null: a GET without body
};

// Table rows show by name in test output.
void PrintTo(const WireCase& c, std::ostream* out) {
  *out << c.name;
}

// File-level outputs and words, so the table's lambdas need no captures; their values are not
// checked here.
const int32_t kWords[] = {1, -2, 300};
uint32_t numberOut = 0;
uint8_t flagOut = 0;

const WireCase kWireCases[] = {
    {"GetConfigurationData",
     [](int32_t* h) {
       // 3 and 17 become the first two path segments and true becomes the word "true".
       return requestGetConfigurationData(targetConnection, 3, 17, true, &numberOut, h);
     },
     "42", "GET", "/kinoVectorTEV/v1/ConfigurationData/3/17/true", nullptr},
    {"GetConfigurationDataExtremes",
     [](int32_t* h) {
       // 0 and 4294967295 show the segments are printed unsigned, and false as the word "false".
       return requestGetConfigurationData(targetConnection, 0, 4294967295u, false, &numberOut, h);
     },
     "42", "GET", "/kinoVectorTEV/v1/ConfigurationData/0/4294967295/false", nullptr},
    {"SetConfigurationData",
     [](int32_t* h) {
       // The value goes into the body as the unsigned decimal text, not into the path.
       return requestSetConfigurationData(targetConnection, 4294967295u, 2, true, 4294967295u, h);
     },
     "", "PUT", "/kinoVectorTEV/v1/ConfigurationData/4294967295/2/true", "4294967295"},
    {"StartFirmwareDownload",
     [](int32_t* h) { return requestStartFirmwareDownload(targetConnection, 0, &flagOut, h); },
     "true", "GET", "/kinoVectorTEV/v1/firmware/StartDownload/0", nullptr},
    {"WriteFirmware",
     [](int32_t* h) { return requestWriteFirmware(targetConnection, 2, kWords, 3, h); }, "", "PUT",
     "/kinoVectorTEV/v1/firmware/Write/2/3", "[1, -2, 300]"},
    {"WriteNoWords",
     [](int32_t* h) { return requestWriteFirmware(targetConnection, 9, nullptr, 0, h); }, "", "PUT",
     "/kinoVectorTEV/v1/firmware/Write/9/0", "[]"},
    {"WriteFirmwareDirect",
     [](int32_t* h) { return requestWriteFirmwareDirect(targetConnection, 2, kWords, 3, h); }, "",
     "PUT", "/kinoVectorTEV/v1/firmware/Write/2/3", "[1, -2, 300]"},
    {"WriteNoWordsDirect",
     [](int32_t* h) { return requestWriteFirmwareDirect(targetConnection, 9, nullptr, 0, h); }, "",
     "PUT", "/kinoVectorTEV/v1/firmware/Write/9/0", "[]"},
    {"StopFirmwareDownload",
     [](int32_t* h) {
       return requestStopFirmwareDownload(targetConnection, 4294967295u, &flagOut, h);
     },
     "false", "GET", "/kinoVectorTEV/v1/firmware/StopDownload/4294967295", nullptr},
    {"SupportsFirmwareDownload",
     [](int32_t* h) { return requestSupportsFirmwareDownload(targetConnection, 5, &flagOut, h); },
     "true", "GET", "/kinoVectorTEV/v1/firmware/SupportsDownload/5", nullptr},
};

class Wire : public Requests, public ::testing::WithParamInterface<WireCase> {};

TEST_P(Wire, SendsTheResourcePathMethodHeadersAndBody) {
  const WireCase& c = GetParam();
  reply(200, c.replyBody);
  ASSERT_EQ(c.run(&httpStatus), kStatusSuccess);
  EXPECT_EQ(httpStatus, 200);

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(request.target, c.target);
  // The record keeps the full URL of its last request: the base followed by the resource path.
  EXPECT_EQ(std::string(targetConnection.url), server.baseUrl() + c.target);
  EXPECT_FALSE(request.header("Expect")) << "Expect is removed from every request";
  if (c.body == nullptr) {
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.header("Content-Type"));
    EXPECT_FALSE(request.header("Content-Length"));
  } else {
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
    // Content-Length must equal the body's byte count, e.g. 12 for "[1, -2, 300]".
    EXPECT_EQ(request.header("Content-Length").value_or(""), std::to_string(strlen(c.body)));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, Wire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The longer GET path is built first; the shorter one that follows must leave no tail of it in the
// record's URL.
TEST_F(Requests, EachUrlIsTheBaseFollowedOnlyByItsOwnPath) {
  uint32_t value = 0;
  uint8_t supported = 0;
  reply(200, "1");
  reply(200, "true");
  ASSERT_EQ(requestGetConfigurationData(targetConnection, 4294967295u, 4294967295u, false, &value,
                                        &httpStatus),
            0);
  ASSERT_EQ(requestSupportsFirmwareDownload(targetConnection, 1, &supported, &httpStatus), 0);
  EXPECT_EQ(std::string(targetConnection.url),
            server.baseUrl() + "/kinoVectorTEV/v1/firmware/SupportsDownload/1");
  EXPECT_EQ(server.requests().at(1).target, "/kinoVectorTEV/v1/firmware/SupportsDownload/1");
}

TEST_F(Requests, TheLongestUrlFitsBehindTheLongestBaseUrl) {
  const std::string base = server.baseUrl() + "/";
  // base counts the trailing slash, so server.baseUrl() + prefix is exactly kMaxBaseUrlLength
  // characters long: baseUrl plus "/" plus kMaxBaseUrlLength - (baseUrl.size() + 1) letters.
  const std::string prefix = "/" + std::string(kMaxBaseUrlLength - base.size(), 'p');
  ASSERT_EQ(openConnection(targetConnection, (server.baseUrl() + prefix).c_str()), kStatusSuccess);
  uint32_t value = 0;
  reply(200, "1");
  // Both numbers at UINT32_MAX and "false" make the longest resource path a request can build.
  ASSERT_EQ(requestGetConfigurationData(targetConnection, 4294967295u, 4294967295u, false, &value,
                                        &httpStatus),
            0);
  // The longest path behind the longest base fills the URL buffer to its last byte before the
  // terminator, so the capacity has no spare room.
  EXPECT_EQ(strlen(targetConnection.url), kUrlCapacity - 1);
  EXPECT_EQ(server.requests().at(0).target,
            prefix + "/kinoVectorTEV/v1/ConfigurationData/4294967295/4294967295/false");
}

// The PUTs come before GETs, so any body or body header left over from a PUT would show up on the
// GET that follows.
TEST_F(Requests, AfterAPutAGetCarriesNoBodyAndOneConnectionServesAll) {
  uint32_t value = 0;
  ASSERT_EQ(requestSetConfigurationData(targetConnection, 1, 2, true, 77, &httpStatus), 0);
  reply(200, "5");
  ASSERT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus), 0);
  ASSERT_EQ(requestWriteFirmware(targetConnection, 1, kWords, 3, &httpStatus), 0);
  reply(200, "true");
  ASSERT_EQ(requestSupportsFirmwareDownload(targetConnection, 1, &flagOut, &httpStatus), 0);

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const RecordedRequest& request : {requests[1], requests[3]}) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.header("Content-Length"));
    EXPECT_FALSE(request.header("Content-Type"));
  }
  EXPECT_EQ(requests[2].method, "PUT");
  for (const RecordedRequest& request : requests) {
    // Every request arrived on the server's first connection, so the record keeps its connection
    // open across methods.
    EXPECT_EQ(request.connectionId, 1);
  }
  EXPECT_EQ(server.connectionCount(), 1);
}

// --- Replies ------------------------------------------------------------------

enum class Form { kNumber, kBoolean };
// -1 lies outside the uint32_t range, so it never collides with a stored value.
constexpr int64_t kNotStored = -1;

struct ReplyCase {
  const char* name;
  Form form;
  const char* reply;
  int32_t status;
  int64_t stored;  // kNotStored: the output keeps what the caller had
};

// Table rows show by name in test output.
void PrintTo(const ReplyCase& c, std::ostream* out) {
  *out << c.name;
}

// Rows expect a number in 0..4294967295, truncated (42.9 gives 42), with leading white space and
// trailing text accepted; a value outside the range is refused even if truncation would bring it
// in (4294967295.5, -0.5). A boolean must be true or false. An error document gives its code as
// the status, 0 included, or kStatusTargetError without a code; a tab-indented one is neither and
// is bad data.
const ReplyCase kReplyCases[] = {
    {"Number42", Form::kNumber, "42", 0, 42},
    {"NumberTruncated", Form::kNumber, "42.9", 0, 42},
    {"NumberLargest", Form::kNumber, "4294967295", 0, 4294967295u},
    {"NumberLeadingWhiteSpace", Form::kNumber, " \r\n\t7", 0, 7},
    {"NumberTrailingText", Form::kNumber, "7 and more", 0, 7},
    {"NumberZero", Form::kNumber, "0", 0, 0},
    {"NumberTooLarge", Form::kNumber, "4294967296", kStatusBadData, kNotStored},
    {"NumberHalfAboveLargest", Form::kNumber, "4294967295.5", kStatusBadData, kNotStored},
    {"NumberNegative", Form::kNumber, "-1", kStatusBadData, kNotStored},
    {"NumberNegativeHalf", Form::kNumber, "-0.5", kStatusBadData, kNotStored},
    {"NumberTrue", Form::kNumber, "true", kStatusBadData, kNotStored},
    {"NumberString", Form::kNumber, "\"42\"", kStatusBadData, kNotStored},
    {"NumberEmptyObject", Form::kNumber, "{}", kStatusBadData, kNotStored},
    {"NumberInArray", Form::kNumber, "[42]", kStatusBadData, kNotStored},
    {"NumberEmptyReply", Form::kNumber, "", kStatusBadData, kNotStored},
    {"BooleanTrue", Form::kBoolean, "true", 0, 1},
    {"BooleanFalse", Form::kBoolean, "false", 0, 0},
    {"BooleanOne", Form::kBoolean, "1", kStatusBadData, kNotStored},
    {"BooleanZero", Form::kBoolean, "0", kStatusBadData, kNotStored},
    {"BooleanNull", Form::kBoolean, "null", kStatusBadData, kNotStored},
    {"BooleanString", Form::kBoolean, "\"true\"", kStatusBadData, kNotStored},
    {"BooleanEmpty", Form::kBoolean, "", kStatusBadData, kNotStored},
    {"ErrorDocumentNumber", Form::kNumber,
     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -123\n}", -123, kNotStored},
    {"ErrorDocumentBoolean", Form::kBoolean,
     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": 4711\n}", 4711, kNotStored},
    {"ErrorDocumentCodeZero", Form::kNumber,
     "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": 0\n}", 0, kNotStored},
    {"ErrorDocumentWithoutCode", Form::kBoolean, "{\n   \"kdx_obj_type\": \"kdx_error\"\n}",
     kStatusTargetError, kNotStored},
    {"TabIndentedDocument", Form::kNumber,
     "{\n\t\"kdx_obj_type\": \"kdx_error\",\n\t\"code\": -123\n}", kStatusBadData, kNotStored},
};

class Replies : public Requests, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, DecodeIntoTheOutputOnlyOnSuccess) {
  const ReplyCase& c = GetParam();
  // Every reply carries HTTP 500, showing that decoding and the returned status do not depend on
  // the HTTP status.
  reply(500, c.reply);
  CountedMemory allocations(testing::Seams::kJson);
  int32_t status = 0;
  if (c.form == Form::kNumber) {
    // Filled with a pattern so an output left untouched can be told from one that was written.
    uint32_t value = 0x5a5a5a5a;
    status = requestGetConfigurationData(targetConnection, 1, 2, false, &value, &httpStatus);
    EXPECT_EQ(value, c.stored == kNotStored ? 0x5a5a5a5a : c.stored);
  } else {
    uint8_t value = 0x5a;
    status = requestSupportsFirmwareDownload(targetConnection, 1, &value, &httpStatus);
    EXPECT_EQ(value, c.stored == kNotStored ? 0x5a : c.stored);
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(httpStatus, 500) << "a completed transfer always stores the HTTP status";
  EXPECT_EQ(allocations.live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, Replies, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing to decode (writes, or a null output), any body returns 0, even one that is not JSON
// or a tab-indented document; only a recognised error document turns into its code, here -9.
TEST_F(Requests, WritesAndNullOutputsIgnoreAnythingButAnErrorDocument) {
  const char* kErrorDocument = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -9\n}";
  const std::function<int32_t()> withoutValue[] = {
      [&] { return requestSetConfigurationData(targetConnection, 1, 2, false, 3, &httpStatus); },
      [&] { return requestWriteFirmware(targetConnection, 1, kWords, 3, &httpStatus); },
      [&] { return requestWriteFirmwareDirect(targetConnection, 1, kWords, 3, &httpStatus); },
      [&] {
        return requestGetConfigurationData(targetConnection, 1, 2, false, nullptr, &httpStatus);
      },
      [&] { return requestStartFirmwareDownload(targetConnection, 1, nullptr, &httpStatus); },
      [&] { return requestStopFirmwareDownload(targetConnection, 1, nullptr, &httpStatus); },
      [&] { return requestSupportsFirmwareDownload(targetConnection, 1, nullptr, &httpStatus); },
  };
  for (const auto& run : withoutValue) {
    for (const char* body : {"", "not json", "{\n\t\"kdx_obj_type\": \"kdx_error\"}"}) {
      reply(201, body);
      httpStatus = kUntouched;
      EXPECT_EQ(run(), 0) << body;
      EXPECT_EQ(httpStatus, 201);
    }
    reply(400, kErrorDocument);
    EXPECT_EQ(run(), -9);
    EXPECT_EQ(httpStatus, 400);
  }
}

// --- How transfers end ------------------------------------------------------

TEST_F(Requests, HttpErrorStatusesStillComplete) {
  for (int status : {404, 500}) {
    reply(status, "");
    EXPECT_EQ(requestSetConfigurationData(targetConnection, 1, 2, false, 3, &httpStatus), 0);
    EXPECT_EQ(httpStatus, status);
    reply(status, "true");
    EXPECT_EQ(requestStartFirmwareDownload(targetConnection, 1, &flagOut, &httpStatus), 0);
    EXPECT_EQ(httpStatus, status);
  }
}

TEST_F(Requests, ARefusedConnectionFailsAndLeavesTheHttpStatus) {
  RefusingPort refusing;
  // Opening succeeds against a refusing port, so the refusal only shows when a request connects.
  ASSERT_EQ(openConnection(targetConnection, refusing.baseUrl().c_str()), kStatusSuccess);
  uint32_t value = 5;
  EXPECT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus),
            kStatusConnectFailed);
  EXPECT_EQ(requestWriteFirmware(targetConnection, 1, kWords, 3, &httpStatus),
            kStatusConnectFailed);
  EXPECT_EQ(httpStatus, kUntouched);
  EXPECT_EQ(value, 5u);
}

// Sets abortRequested while the transfer runs, as a way to cancel would.
curl_socket_t openSocketAndRequestAbort(void*, curlsocktype, curl_sockaddr* address) {
  targetConnection.abortRequested = true;
#if defined(SOCK_CLOEXEC)
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  return ::socket(address->family, address->socktype, address->protocol);
#endif
}

TEST_F(Requests, AnAbortRequestedDuringTheTransferEndsItAsAborted) {
  RefusingPort refusing;
  // Against a refusing port and a live server alike, the abort wins over both connect failure and
  // success, and no HTTP status is stored.
  for (const std::string& base : {refusing.baseUrl(), server.baseUrl()}) {
    SCOPED_TRACE(base);
    ASSERT_EQ(openConnection(targetConnection, base.c_str()), kStatusSuccess);
    ASSERT_EQ(curl_easy_setopt(targetConnection.easyHandle, CURLOPT_OPENSOCKETFUNCTION,
                               openSocketAndRequestAbort),
              CURLE_OK);
    EXPECT_EQ(requestStartFirmwareDownload(targetConnection, 1, &flagOut, &httpStatus),
              kStatusAborted);
    EXPECT_EQ(httpStatus, kUntouched);
  }
}

// Each breakage ends the transfer as failed with outputs untouched, and the following request must
// succeed on a new connection.
TEST_F(Requests, ATransferThatBreaksOffFailsAndTheNextOneReconnects) {
  const struct {
    const char* name;
    const char* raw;
  } cases[] = {
      {"closed without reply", ""},
      {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n123"},
      {"not HTTP", "hello\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReply broken;
    broken.raw = c.raw;
    broken.closeAfter = true;
    server.queueReply(broken);
    uint32_t value = 5;
    EXPECT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus),
              kStatusTransferFailed);
    EXPECT_EQ(httpStatus, kUntouched);
    EXPECT_EQ(value, 5u);
    reply(200, "6");
    EXPECT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus), 0);
    EXPECT_EQ(value, 6u);
    // The successful request wrote 200, so the sentinel is put back before the next case checks
    // it.
    httpStatus = kUntouched;
  }
  // The first connection breaks in the first case and each recovery opens a new one that the next
  // case breaks: 1 + 3 = 4.
  EXPECT_EQ(server.connectionCount(), 4);
}

// The target takes a PUT whole on a reused connection and closes it
// without a reply. libcurl would send the request again on a fresh
// connection: a configuration value may arrive twice, a firmware block must
// not. (This also runs with the Windows build's libcurl.)
TEST_F(Requests, AWriteWhoseReplyIsLostIsSentAgainOnlyIfNotFirmware) {
  // received counts every PUT the server took during a case: the first one that succeeded, the
  // lost one, and a resent one if any; 2 means the firmware block was not sent again, 3 that the
  // configuration value was.
  const struct {
    const char* name;
    std::function<int32_t()> put;
    int32_t status;
    std::size_t received;  // PUTs the target took
  } cases[] = {
      {"firmware block",
       [&] { return requestWriteFirmware(targetConnection, 1, kWords, 3, &httpStatus); },
       kStatusTransferFailed, 2},
      {"firmware block written directly",
       [&] { return requestWriteFirmwareDirect(targetConnection, 1, kWords, 3, &httpStatus); },
       kStatusTransferFailed, 2},
      {"configuration value",
       [&] { return requestSetConfigurationData(targetConnection, 1, 2, true, 3, &httpStatus); },
       kStatusSuccess, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.requestCount();
    reply(200, "");
    // The first PUT leaves a connection open, so the second one goes out on a reused connection.
    ASSERT_EQ(c.put(), kStatusSuccess) << "the connection is open for the next write";
    ScriptedReply lost;
    lost.raw = "";
    lost.closeAfter = true;
    server.queueReply(lost);
    EXPECT_EQ(c.put(), c.status);
    EXPECT_EQ(server.requestCount() - before, c.received);
  }
}

TEST_F(Requests, LibcurlsTimeOutEndsAsTimedOut) {
  ScriptedReply never;
  never.hold = true;
  server.queueReply(never);
  // The adapter sets no limit; this test does, to reach libcurl's time-out.
  ASSERT_EQ(curl_easy_setopt(targetConnection.easyHandle, CURLOPT_TIMEOUT_MS, 200L), CURLE_OK);
  EXPECT_EQ(requestStartFirmwareDownload(targetConnection, 1, &flagOut, &httpStatus),
            kStatusTimedOut);
  EXPECT_EQ(httpStatus, kUntouched);
}

// The client says "not created" itself: the same 43 hosts have always seen,
// whatever libcurl would answer for a null handle.
TEST_F(Requests, EveryRequestOnAClosedRecordReturns43AndSendsNothing) {
  closeConnection(targetConnection);
  uint32_t value = 0x5a5a5a5a;
  uint8_t answer = 0x5a;
  const std::function<int32_t()> operations[] = {
      [&] {
        return requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus);
      },
      [&] { return requestSetConfigurationData(targetConnection, 1, 2, true, 3, &httpStatus); },
      [&] { return requestStartFirmwareDownload(targetConnection, 1, &answer, &httpStatus); },
      [&] { return requestWriteFirmware(targetConnection, 1, kWords, 3, &httpStatus); },
      [&] { return requestWriteFirmwareDirect(targetConnection, 1, kWords, 3, &httpStatus); },
      [&] { return requestStopFirmwareDownload(targetConnection, 1, &answer, &httpStatus); },
      [&] { return requestSupportsFirmwareDownload(targetConnection, 1, &answer, &httpStatus); },
  };
  // Counts allocations through both cJSON's and the library's allocator, so "no body is built"
  // covers the direct writer too.
  CountedMemory allocations(testing::Seams::kBoth);
  for (const auto& run : operations) {
    EXPECT_EQ(run(), kStatusNotCreated);
  }
  EXPECT_EQ(httpStatus, kUntouched);
  EXPECT_EQ(value, 0x5a5a5a5au);
  EXPECT_EQ(answer, 0x5a);
  EXPECT_EQ(allocations.made(), 0) << "no body is built";
  // A value-initialised record is all zero, so comparing bytes shows that no operation wrote a URL
  // or any other field.
  static const TargetConnection kClosed{};
  EXPECT_EQ(std::memcmp(&targetConnection, &kClosed, sizeof kClosed), 0)
      << "no path is written into the closed record";
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(Requests, AFirmwareWriteWithoutWordsIsRefusedBeforeSending) {
  // A null word pointer with a nonzero count is bad data and nothing reaches the server.
  EXPECT_EQ(requestWriteFirmware(targetConnection, 1, nullptr, 1, &httpStatus), kStatusBadData);
  EXPECT_EQ(requestWriteFirmwareDirect(targetConnection, 1, nullptr, 1, &httpStatus),
            kStatusBadData);
  EXPECT_EQ(httpStatus, kUntouched);
  EXPECT_EQ(server.requestCount(), 0u);
}

// --- Allocation failures ----------------------------------------------------

TEST_F(Requests, AReplyThatOutgrowsFailingMemoryEndsTheTransfer) {
  // 2000 bytes cannot fit the inline reply buffer, and with every library allocation failing the
  // buffer cannot grow.
  reply(200, std::string(2000, '7'));
  uint32_t value = 5;
  {
    CountedMemory failing(testing::Seams::kLibrary, testing::failFrom(1));
    EXPECT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus),
              kStatusTransferFailed);
  }
  // The reply keeps the 1023 characters that fit inline, terminated, and still points at the
  // inline buffer, so nothing is left to free.
  EXPECT_EQ(targetConnection.replyLength, 1023u);
  EXPECT_EQ(targetConnection.reply, targetConnection.inlineReply);
  EXPECT_EQ(targetConnection.reply[1023], '\0');
  EXPECT_EQ(httpStatus, kUntouched);
  EXPECT_EQ(value, 5u);

  reply(200, "8");
  EXPECT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus), 0)
      << "the connection stays usable";
  EXPECT_EQ(value, 8u);
}

TEST_F(Requests, ABodyThatCannotBeAllocatedIsNeverSent) {
  const std::function<int32_t()> writes[] = {
      [&] { return requestSetConfigurationData(targetConnection, 1, 2, true, 3, &httpStatus); },
      [&] { return requestWriteFirmware(targetConnection, 1, kWords, 3, &httpStatus); },
  };
  for (const auto& run : writes) {
    // Fail each of the body's allocations in turn, up to the first run that
    // completes.
    for (int failAt = 1;; ++failAt) {
      // requestCount before the call, so each round checks how many requests that call alone sent.
      const std::size_t sent = server.requestCount();
      CountedMemory allocations(testing::Seams::kJson, testing::failFrom(failAt));
      httpStatus = kUntouched;
      const int32_t status = run();
      EXPECT_EQ(allocations.live(), 0);
      if (status == 0) {
        EXPECT_EQ(server.requestCount(), sent + 1);
        // The body needs at least a tree and its printed text, so a complete run cannot come
        // before failAt 3.
        EXPECT_GT(failAt, 2) << "a tree and its text at least";
        break;
      }
      // A body that cannot be built is bad data, and the request is never sent.
      EXPECT_EQ(status, kStatusBadData) << "failing allocation " << failAt;
      EXPECT_EQ(server.requestCount(), sent);
      EXPECT_EQ(httpStatus, kUntouched);
    }
  }
}

// The text written without cJSON takes one block of the library's own.
TEST_F(Requests, ADirectBodyThatCannotBeAllocatedIsNeverSent) {
  {
    // The direct writer's single block comes from the library's allocator; failing it is bad data
    // and leaves nothing live.
    CountedMemory allocations(testing::Seams::kLibrary, testing::failFrom(1));
    EXPECT_EQ(requestWriteFirmwareDirect(targetConnection, 1, kWords, 3, &httpStatus),
              kStatusBadData);
    EXPECT_EQ(allocations.live(), 0);
  }
  EXPECT_EQ(httpStatus, kUntouched);
  EXPECT_EQ(server.requestCount(), 0u);
  // With every cJSON allocation failing, the direct write still succeeds and sends one request.
  CountedMemory allocations(testing::Seams::kJson, testing::failFrom(1));
  EXPECT_EQ(requestWriteFirmwareDirect(targetConnection, 1, kWords, 3, &httpStatus), 0)
      << "cJSON is not needed";
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(Requests, AReplyThatCannotBeParsedForLackOfMemoryIsBadData) {
  // A plain number and an error document alike are bad data when cJSON cannot parse them: the
  // document's code is lost too, since a failed parse is no document.
  for (const char* body : {"42", "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -9\n}"}) {
    reply(200, body);
    uint32_t value = 5;
    CountedMemory allocations(testing::Seams::kJson, testing::failFrom(1));
    EXPECT_EQ(requestGetConfigurationData(targetConnection, 1, 2, true, &value, &httpStatus),
              kStatusBadData);
    // The transfer completed, so the HTTP status is stored even though decoding failed.
    EXPECT_EQ(httpStatus, 200);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(allocations.live(), 0);
  }
}

}  // namespace
}  // namespace dmtevbus
