// The control API on the wire: values, slots, the request ring and reset
// read and act as documented, and bad calls are refused with a JSON error
// and change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/simulator/control_client.h"
#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/controlled_simulator.h"
#include "tests/tools/simulator/firmware_words.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::TemporaryDirectory;
using dmtevbus::testing::writeFile;

// Each test starts its simulator on a loopback address of its own, none shared with another test
// here.
const std::string kCallsAddress = "127.0.3.50";
const std::string kBadCallsAddress = "127.0.3.51";
const std::string kPageAddress = "127.0.3.64";

// The web server's paths begin with this; the ring records whole paths, so an expected path is
// this prefix plus the part given to web().
const std::string kPrefix = "/kinoVectorTEV/v1/";

// Tests compare replies as compact JSON text, so the order of fields and the numbers' form are
// checked along with the values; scratch_ holds files such as the state file a test passes with
// --state.
class ControlApi : public ControlledSimulator {
 protected:
  // The reply's JSON, compact.
  std::string json(const ControlReply& reply) {
    // A body that does not parse gives a null document; returning a marker with the raw body makes
    // the EXPECT_EQ failure show what came back instead of dereferencing null.
    JsonDocument document = reply.json();
    if (document == nullptr) {
      return "not JSON: " + reply.body;
    }
    // cJSON_PrintUnformatted allocates the text, so it is copied into a std::string and then
    // released with cJSON_free.
    char* text = cJSON_PrintUnformatted(document.get());
    std::string compact = text;
    cJSON_free(text);
    return compact;
  }

  // The request ring once it holds count entries.
  JsonDocument ringOf(int count) {
    // The predicate uses >=, so a ring that already holds more than count entries satisfies it
    // too.
    return control_->ringWhen(
        [count](const cJSON* requests) { return cJSON_GetArraySize(requests) >= count; });
  }

  TemporaryDirectory scratch_;
};

TEST_F(ControlApi, CallsReadAndActAsDocumented) {
  // The state file seeds the pair (3, 17) with 5, so both layers read 5 at start.
  const std::string state = scratch_.file("state.json");
  writeFile(state, R"({"values": [{"first": 3, "second": 17, "value": 5}]})");
  ASSERT_NO_FATAL_FAILURE(start(kCallsAddress, {"--state", state}));

  // Values: the same two layers the web server serves.
  EXPECT_EQ(json(control_->get("/api/values/3/17")),
            R"({"first":3,"second":17,"persistent":5,"working":5})");
  // With flag false only the working layer changes: persistent stays 5, working becomes 9.
  EXPECT_EQ(json(control_->put("/api/values/3/17/false", "9")),
            R"({"first":3,"second":17,"persistent":5,"working":9})");
  // With flag true both layers change; the body's surrounding spaces are accepted, and 4294967295
  // is the top of the accepted range for second and for the value.
  EXPECT_EQ(json(control_->put("/api/values/0/4294967295/true", " 4294967295 ")),
            R"({"first":0,"second":4294967295,"persistent":4294967295,"working":4294967295})");
  // A pair never set reads 0 in both layers.
  EXPECT_EQ(json(control_->get("/api/values/8/8")),
            R"({"first":8,"second":8,"persistent":0,"working":0})");
  // The list is ordered by first, then second: (0, 4294967295) comes before (3, 17).
  EXPECT_EQ(json(control_->get("/api/values")),
            R"({"values":[{"first":0,"second":4294967295,"persistent":4294967295,)"
            R"("working":4294967295},{"first":3,"second":17,"persistent":5,"working":9}]})");
  // A web PUT with true sets both layers to 6, replacing the working 9; "200 " is the status with
  // an empty body.
  EXPECT_EQ(web("PUT", "ConfigurationData/3/17/true", "6"), "200 ");
  EXPECT_EQ(json(control_->get("/api/values/3/17")),
            R"({"first":3,"second":17,"persistent":6,"working":6})");

  // Slots: idle, receiving, stored.
  EXPECT_EQ(json(control_->get("/api/slots")),
            R"({"slots":[{"first":0,"state":"idle"},{"first":1,"state":"idle"}],"count":2})");
  ASSERT_EQ(web("GET", "firmware/StartDownload/1"), "200 true");
  ASSERT_EQ(web("PUT", "firmware/Write/1/3", "[1, 2, 3]"), "200 ");
  EXPECT_EQ(json(control_->get("/api/slots/1")), R"({"first":1,"state":"receiving","words":3})");
  ASSERT_EQ(web("GET", "firmware/StopDownload/1"), "200 true");
  // size 12 is three 32-bit words of 4 bytes each, and the CRC-32 is over their little-endian
  // bytes.
  EXPECT_EQ(json(control_->get("/api/slots/1")),
            R"({"first":1,"state":"stored","size":12,"crc32":")" +
                crcText(littleEndian({1, 2, 3})) + R"("})");

  // The ring: the web server's requests, oldest first.
  JsonDocument ring = ringOf(4);
  // The web calls so far are the PUT, StartDownload, Write and StopDownload, so the fourth entry,
  // index 3, is StopDownload.
  const cJSON* requests = cJSON_GetObjectItemCaseSensitive(ring.get(), "requests");
  ASSERT_EQ(cJSON_GetArraySize(requests), 4);
  const cJSON* last = cJSON_GetArrayItem(requests, 3);
  // An ISO 8601 UTC time with milliseconds.
  EXPECT_TRUE(std::regex_match(textAt(last, "time"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << textAt(last, "time");
  EXPECT_EQ(textAt(last, "server"), "web");
  EXPECT_EQ(textAt(last, "method"), "GET");
  EXPECT_EQ(textAt(last, "path"), kPrefix + "firmware/StopDownload/1");
  EXPECT_EQ(numberAt(last, "status"), 200);
  EXPECT_GE(numberAt(last, "ms"), 0);
  // No fault is installed yet, so the entry names none.
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(last, "fault")));
  EXPECT_EQ(control_->remove("/api/requests").status, 204);
  EXPECT_EQ(json(control_->get("/api/requests")), R"({"requests":[]})");

  // Reset: the values as a restart gives them, slots idle, no faults, an
  // empty ring.
  ASSERT_NE(control_->addFault(R"({"match":{"kind":"stop"},"behaviour":{"type":"status",)"
                               R"("status":503}})"),
            0u);
  // A download left in progress on slot 0 and a working value of 1 give reset something to undo.
  ASSERT_EQ(web("GET", "firmware/StartDownload/0"), "200 true");
  ASSERT_EQ(control_->put("/api/values/3/17/false", "1").status, 200);
  ringOf(1);  // so that the start's entry cannot come in after the reset
  ControlReply reset = control_->post("/api/reset");
  EXPECT_EQ(reset.status, 204);
  EXPECT_EQ(reset.body, "");
  // Reset takes working back to the persistent 6; the persistent values themselves survive.
  EXPECT_EQ(json(control_->get("/api/values")),
            R"({"values":[{"first":0,"second":4294967295,"persistent":4294967295,)"
            R"("working":4294967295},{"first":3,"second":17,"persistent":6,"working":6}]})");
  EXPECT_EQ(json(control_->get("/api/slots")),
            R"({"slots":[{"first":0,"state":"idle"},{"first":1,"state":"idle"}],"count":2})");
  EXPECT_EQ(json(control_->get("/api/faults")), R"({"faults":[]})");
  EXPECT_EQ(json(control_->get("/api/requests")), R"({"requests":[]})");
  // The stored file stays; the download in progress is gone.
  EXPECT_EQ(dmtevbus::testing::readFile(firmware_.file("slot-1.bin")), littleEndian({1, 2, 3}));
  // StopDownload on slot 0 is refused with 409 because reset dropped the download started above.
  EXPECT_EQ(web("GET", "firmware/StopDownload/0").substr(0, 4), "409 ");
}

// The page's files are served as they are in the tree, byte for byte, and
// the page learns from the API where the simulator serves.
TEST_F(ControlApi, ServesThePageAndWhereTheSimulatorServes) {
  // The HTTPS port is reported as given; the web and control ports are read back from the started
  // process.
  ASSERT_NO_FATAL_FAILURE(start(kPageAddress, {"--https-port", "8443"}));
  EXPECT_EQ(json(control_->get("/api/simulator")),
            R"({"address":")" + kPageAddress + R"(","web_port":)" +
                std::to_string(simulator_->webPort()) +
                R"(,"locator_port":3580,"https_port":8443,"control_port":)" +
                std::to_string(simulator_->controlPort()) + "}");

  struct Case {
    std::string path;
    std::string file;
    std::string contentType;
  };
  // "/" serves index.html, the same as asking for it by name.
  const Case cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/page.css", "page.css", "text/css; charset=utf-8"},
      {"/page.js", "page.js", "text/javascript; charset=utf-8"},
      {"/favicon.svg", "favicon.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ControlReply reply = control_->get(c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, c.contentType);
    // The expected body is the file read from the page directory, so any change to the tree's
    // files is followed without editing the test.
    EXPECT_EQ(reply.body, dmtevbus::testing::readFile(std::string(DMTEVBUS_PAGE_DIR "/") + c.file));
  }
}

TEST_F(ControlApi, BadCallsGetAJsonErrorAndChangeNothing) {
  // A fault and a value are set first, so there is state a bad call could change; the snapshots
  // taken next are compared after all cases.
  ASSERT_NO_FATAL_FAILURE(start(kBadCallsAddress));
  const std::string fault =
      R"({"match":{"kind":"stop"},"behaviour":{"type":"status","status":503}})";
  // The first fault added to a fresh simulator gets id 1, which is why fault 2 below does not
  // exist.
  ASSERT_EQ(control_->addFault(fault), 1u);
  ASSERT_EQ(control_->put("/api/values/3/17/true", "42").status, 200);
  const std::string faults = json(control_->get("/api/faults"));
  const std::string values = json(control_->get("/api/values"));

  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  // Unparseable or incomplete fault bodies, out-of-range numbers and flags give 400; unknown
  // slots, faults and calls give 404, and a fault id that is not a number is reported as no such
  // fault rather than as bad input.
  const Case cases[] = {
      {"POST", "/api/faults", "{", 400, "the body is not JSON"},
      {"POST", "/api/faults", "", 400, "the body is not JSON"},
      {"POST", "/api/faults", R"({"match":{"kind":"stop"}})", 400, "behaviour: is missing"},
      {"POST", "/api/faults",
       R"({"match":{"kind":"stop"},"behaviour":{"type":"status","status":503},"fired":0})", 400,
       "fired: is not a field of a fault (id and fired are the simulator's)"},
      {"POST", "/api/faults",
       R"({"match":{"kind":"stop"},"behaviour":{"type":"status","status":503,"status":500}})", 400,
       "behaviour.status: is given twice"},
      {"PUT", "/api/values/3/17/true", "-1", 400,
       "the body is not one JSON number from 0 to 4294967295"},
      {"PUT", "/api/values/3/17/true", "", 400,
       "the body is not one JSON number from 0 to 4294967295"},
      {"PUT", "/api/values/x/17/true", "1", 400,
       "first 'x' is not a decimal number from 0 to 4294967295"},
      {"PUT", "/api/values/3/17/yes", "1", 400, "flag 'yes' is neither true nor false"},
      {"GET", "/api/values/3/4294967296", "", 400,
       "second '4294967296' is not a decimal number from 0 to 4294967295"},
      {"GET", "/api/slots/x", "", 400, "first 'x' is not a decimal number from 0 to 4294967295"},
      {"GET", "/api/slots/2", "", 404, "firmware address 2 is not a slot"},
      {"GET", "/api/faults/2", "", 404, "no fault 2"},
      {"DELETE", "/api/faults/2", "", 404, "no fault 2"},
      {"DELETE", "/api/faults/one", "", 404, "no fault one"},
      {"GET", "/api/nothing", "", 404, "no call GET /api/nothing"},
      {"POST", "/api/values", "{}", 404, "no call POST /api/values"},
      {"GET", "/nothing.js", "", 404, "no call GET /nothing.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    // Every case goes through the same generic call so that GET, PUT, POST and DELETE are all
    // covered by one loop.
    ControlReply reply = control_->call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, "application/json");
    EXPECT_EQ(textAt(reply.json().get(), "error"), c.error) << reply.body;
  }
  // After every refused call the faults and values still match the snapshots taken before the
  // cases.
  EXPECT_EQ(json(control_->get("/api/faults")), faults);
  EXPECT_EQ(json(control_->get("/api/values")), values);
}

}  // namespace
}  // namespace dmtevbus::simulator::test
