// Faults injected through the control API, end to end: each kind changes
// what a client of the web server or the locator sees, for as long as its
// trigger says, and its fired count rises; a scenario file puts faults in
// force from the start; stopping the simulator ends a held request at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator/control_client.h"
#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/controlled_simulator.h"
#include "tests/tools/simulator/raw_connection.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::TemporaryDirectory;
using dmtevbus::testing::writeFile;

// Each test uses its own loopback address, so its web, control and locator servers stand apart
// from the other tests'.
const std::string kWebFaultsAddress = "127.0.3.55";
const std::string kLocatorFaultsAddress = "127.0.3.56";
const std::string kScenarioAddress = "127.0.3.57";
const std::string kHeldAddress = "127.0.3.58";
const std::string kDataAddress = "127.0.3.59";

const std::string kPrefix = "/kinoVectorTEV/v1/";
constexpr uint16_t kLocatorPort = 3580;

// This is the start of the error document. The cases compare only up to the code and its comma, so
// the rest of the document is not fixed by them.
const std::string kDocument = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": ";

class FaultInjection : public ControlledSimulator {
 protected:
  // The raw bytes of a web request's reply, up to the close.
  std::string rawWeb(const std::string& path) {
    // A raw connection returns exactly the bytes sent before a cut, where web() gives only "no
    // reply".
    RawConnection connection(address_, simulator_->webPort());
    connection.send("GET " + kPrefix + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    return connection.readToEnd();
  }
  // The locator's raw reply to a query for the service.
  std::string locator(const std::string& scheme) {
    // The locator takes a percent-encoded HTTP/1.0 query. The ring records its path decoded, with
    // %2F as "/" and %20 as a space.
    RawConnection connection(address_, kLocatorPort);
    connection.send("GET Qovant%2FWeb%20Servers%2FQV%20System%20Web%20Server%2F" + scheme +
                    " HTTP/1.0\r\n\r\n");
    return connection.readToEnd();
  }
  // The last entry of the request ring once it is the one of a request
  // the fault fired for (0: of one no fault fired for).
  JsonDocument lastRequest(uint64_t fault) {
    // An empty or absent array gives nullptr, so callers must check the entry.
    auto last = [](const cJSON* requests) {
      int size = cJSON_GetArraySize(requests);
      return size == 0 ? nullptr : cJSON_GetArrayItem(requests, size - 1);
    };
    // The predicate accepts the ring only when its last entry carries this fault's id, or a null
    // fault when fault is 0, so an older last entry is not mistaken for this request.
    JsonDocument ring = control_->ringWhen([&](const cJSON* requests) {
      const cJSON* entry = last(requests);
      const cJSON* firedFor = cJSON_GetObjectItemCaseSensitive(entry, "fault");
      // The entry null check keeps an empty ring from being accepted, since the lookup on a null
      // entry also yields null.
      return entry != nullptr &&
             (fault == 0 ? cJSON_IsNull(firedFor)
                         : numberAt(entry, "fault") == static_cast<double>(fault));
    });
    const cJSON* entry = last(cJSON_GetObjectItemCaseSensitive(ring.get(), "requests"));
    // The entry is copied deeply because it belongs to ring, which is freed when this function
    // returns.
    return JsonDocument(entry == nullptr ? nullptr : cJSON_Duplicate(entry, true), cJSON_Delete);
  }
};

std::string fault(const std::string& match, const std::string& behaviour) {
  // The trigger "next" with count 1 fires for the next matching request only, so the following
  // request gets the usual reply.
  return R"({"match":)" + match + R"(,"behaviour":)" + behaviour +
         R"(,"trigger":{"type":"next","count":1}})";
}

TEST_F(FaultInjection, EachWebFaultChangesWhatTheClientSeesWhileItsTriggerFires) {
  ASSERT_NO_FATAL_FAILURE(start(kWebFaultsAddress));
  // The value at 3/17 is set first so a read has a known usual reply, "200 42".
  ASSERT_EQ(web("PUT", "ConfigurationData/3/17/true", "42"), "200 ");
  const std::string read = R"({"kind":"configuration-read","first":3,"second":17})";
  struct Case {
    const char* what;
    std::string fault;
    std::string method;
    std::string path;
    std::string body;
    std::string seen;   // with the fault
    std::string after;  // the next time, the fault spent
  };
  // Each seen and after value is a prefix to match. The write under "close after a write" stores
  // 43, as the later "200 43" reads show. A hold ends with no reply; a delay of 200 ms still
  // replies.
  const Case cases[] = {
      {"error under 200", fault(read, R"({"type":"error","code":-123,"status":200})"), "GET",
       "ConfigurationData/3/17/true", "", "200 " + kDocument + "-123,", "200 42"},
      {"error under 503",
       fault(R"({"kind":"supports"})", R"({"type":"error","code":-50301,)"
                                       R"("status":503})"),
       "GET", "firmware/SupportsDownload/1", "", "503 " + kDocument + "-50301,", "200 true"},
      {"bare status", fault(R"({"kind":"start","first":1})", R"({"type":"status","status":503})"),
       "GET", "firmware/StartDownload/1", "", "503 ", "200 true"},
      {"not JSON", fault(read, R"({"type":"garbage","body":"not-json"})"), "GET",
       "ConfigurationData/3/17/true", "", "200 this is not JSON", "200 42"},
      {"out of range", fault(read, R"({"type":"garbage","body":"out-of-range"})"), "GET",
       "ConfigurationData/3/17/true", "", "200 4294967296", "200 42"},
      {"true for a number", fault(read, R"({"type":"garbage","body":"wrong-type"})"), "GET",
       "ConfigurationData/3/17/true", "", "200 true", "200 42"},
      {"a number for a boolean",
       fault(R"({"kind":"stop"})", R"({"type":"garbage","body":"wrong-type"})"), "GET",
       "firmware/StopDownload/1", "", "200 1", "200 true"},
      {"close before replying", fault(read, R"({"type":"close"})"), "GET",
       "ConfigurationData/3/17/true", "", "no reply", "200 42"},
      // The request is carried out all the same: the value is written.
      {"close after a write",
       fault(R"({"kind":"configuration-write"})", R"({"type":"close","after_bytes":0})"), "PUT",
       "ConfigurationData/3/17/true", "43", "no reply", "200 "},
      {"hold", fault(read, R"({"type":"hold","ms":200})"), "GET", "ConfigurationData/3/17/true", "",
       "no reply", "200 43"},
      {"delay", fault(read, R"({"type":"delay","ms":200,"jitter_ms":0})"), "GET",
       "ConfigurationData/3/17/true", "", "200 43", "200 43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t id = control_->addFault(c.fault);
    ASSERT_NE(id, 0u) << c.fault;
    // The count goes from 0 before the request, to 1 after it, and stays 1 after the second
    // request, since the trigger is spent.
    EXPECT_EQ(control_->fired(id), 0);
    std::string seen = web(c.method, c.path, c.body);
    EXPECT_EQ(seen.substr(0, c.seen.size()), c.seen) << seen;
    EXPECT_EQ(control_->fired(id), 1);
    JsonDocument record = lastRequest(id);
    EXPECT_EQ(numberAt(record.get(), "fault"), static_cast<double>(id));
    // A request that got no reply is recorded with status 0.
    if (c.seen == "no reply") {
      EXPECT_EQ(numberAt(record.get(), "status"), 0);
    }
    if (std::string(c.what) == "delay" || std::string(c.what) == "hold") {
      EXPECT_GE(numberAt(record.get(), "ms"), 200);
    }
    std::string after = web(c.method, c.path, c.body);
    EXPECT_EQ(after.substr(0, c.after.size()), c.after) << after;
    EXPECT_EQ(control_->fired(id), 1);
  }

  // A cut after some bytes sends exactly those of the usual reply.
  uint64_t cut = control_->addFault(fault(read, R"({"type":"close","after_bytes":12})"));
  EXPECT_EQ(rawWeb("ConfigurationData/3/17/true"), "HTTP/1.1 200");
  EXPECT_EQ(control_->fired(cut), 1);
}

// A garbled reply to a request that brings data hides no loss: the value
// or the block is taken. A target that says yes and keeps nothing is
// drop-data.
TEST_F(FaultInjection, GarbageTakesTheDataAndDropDataSaysYesButKeepsNone) {
  ASSERT_NO_FATAL_FAILURE(start(kDataAddress));
  const std::string configurationWrite = R"({"kind":"configuration-write"})";
  const std::string blockWrite = R"({"kind":"write","first":1})";
  // words reads how many words slot 1 has taken; working reads the working value at 3/17.
  auto words = [this] { return numberAt(control_->get("/api/slots/1").json().get(), "words"); };
  auto working = [this] {
    return numberAt(control_->get("/api/values/3/17").json().get(), "working");
  };
  // The download is started first so that Write blocks to slot 1 are taken.
  ASSERT_EQ(web("GET", "firmware/StartDownload/1"), "200 true");
  struct Case {
    const char* what;
    std::string fault;
    std::string path;
    std::string body;
    std::string seen;
    double value;  // the working value at 3/17 afterwards
    double words;  // the words slot 1 took
  };
  // Traced: the garbled write stores 5. The garbled block adds 2 words. The dropped value leaves 5
  // though 9 was sent. The dropped block leaves the word count at 2.
  const Case cases[] = {
      {"a garbled value write",
       fault(configurationWrite, R"({"type":"garbage","body":"not-json"})"),
       "ConfigurationData/3/17/false", "5", "200 this is not JSON", 5, 0},
      {"a garbled block", fault(blockWrite, R"({"type":"garbage","body":"wrong-type"})"),
       "firmware/Write/1/2", "[1,2]", "200 true", 5, 2},
      {"a dropped value", fault(configurationWrite, R"({"type":"drop-data"})"),
       "ConfigurationData/3/17/false", "9", "200 ", 5, 2},
      {"a dropped block", fault(blockWrite, R"({"type":"drop-data"})"), "firmware/Write/1/2",
       "[3,4]", "200 ", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t id = control_->addFault(c.fault);
    ASSERT_NE(id, 0u) << c.fault;
    EXPECT_EQ(web("PUT", c.path, c.body), c.seen);
    EXPECT_EQ(control_->fired(id), 1);
    EXPECT_EQ(working(), c.value);
    EXPECT_EQ(words(), c.words);
  }
  // The stored image holds the garbled block, not the dropped one.
  ASSERT_EQ(web("GET", "firmware/StopDownload/1"), "200 true");
  // The stored image is 8 bytes: 2 words of 4 bytes each, from the garbled block [1,2] only.
  EXPECT_EQ(numberAt(control_->get("/api/slots/1").json().get(), "size"), 8);
}

TEST_F(FaultInjection, EachLocatorFaultChangesWhatTheClientSeesWhileItsTriggerFires) {
  ASSERT_NO_FATAL_FAILURE(start(kLocatorFaultsAddress));
  const std::string found = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  const std::string notFound = "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n";
  const std::string webPort = "Port=" + std::to_string(simulator_->webPort()) + "\r\n";
  const std::string locatorMatch = R"({"kind":"locator"})";
  struct Case {
    const char* what;
    std::string behaviour;
    std::string scheme;
    std::string seen;
  };
  // refuse, hold and no-answer end with no bytes. A close after 8 bytes leaves exactly "HTTP/1.0".
  // https-only answers 404 to http but the usual port to https.
  const Case cases[] = {
      {"refuse", R"({"type":"refuse"})", "http", ""},
      {"garbage line", R"({"type":"garbage-line"})", "http", found + "Port=garbage\r\n"},
      {"https only, http asked", R"({"type":"https-only"})", "http", notFound},
      {"https only, https asked", R"({"type":"https-only"})", "https", found + webPort},
      {"another port", R"({"type":"port","port":8080})", "http", found + "Port=8080\r\n"},
      {"close after some bytes", R"({"type":"close","after_bytes":8})", "http", "HTTP/1.0"},
      {"hold", R"({"type":"hold","ms":200})", "http", ""},
      {"delay", R"({"type":"delay","ms":200})", "http", found + webPort},
      // Answers nothing until the locator's own 5 s have passed.
      {"no answer", R"({"type":"no-answer"})", "http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t id = control_->addFault(fault(locatorMatch, c.behaviour));
    ASSERT_NE(id, 0u) << c.behaviour;
    // The call blocks until the locator ends the connection; under no-answer that means waiting
    // its 5 s.
    EXPECT_EQ(locator(c.scheme), c.seen);
    EXPECT_EQ(control_->fired(id), 1);
    JsonDocument record = lastRequest(id);
    EXPECT_EQ(textAt(record.get(), "server"), "locator");
    EXPECT_EQ(numberAt(record.get(), "fault"), static_cast<double>(id));
    // The next query is answered as usual.
    EXPECT_EQ(locator("http"), found + webPort);
  }
  // After the loop the last entry is the usual query from the end of the final case, with a null
  // fault.
  JsonDocument record = lastRequest(0);
  EXPECT_EQ(textAt(record.get(), "method"), "GET");
  EXPECT_EQ(textAt(record.get(), "path"), "Qovant/Web Servers/QV System Web Server/http");
  EXPECT_EQ(numberAt(record.get(), "status"), 200);
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(record.get(), "fault")));
}

TEST_F(FaultInjection, AScenarioPutsItsFaultsInForceFromTheStart) {
  TemporaryDirectory scratch;
  const std::string scenario = scratch.file("scenario.json");
  // Under "every" with n 2, the supports fault fires on every second request. The locator fault
  // has no trigger and stays in force.
  writeFile(scenario, R"({"faults": [
      {"match": {"kind": "supports"}, "behaviour": {"type": "status", "status": 500},
       "trigger": {"type": "every", "n": 2}},
      {"match": {"kind": "locator"}, "behaviour": {"type": "port", "port": 1234}}]})");
  ASSERT_NO_FATAL_FAILURE(start(kScenarioAddress, {"--scenario", scenario}));
  JsonDocument faults = control_->get("/api/faults").json();
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(faults.get(), "faults")), 2);
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    seen += web("GET", "firmware/SupportsDownload/0") + "|";
  }
  EXPECT_EQ(seen, "200 true|500 |200 true|500 |");
  // The supports fault, the first in the file, is expected to have id 1 and to have fired on the
  // 2nd and 4th calls.
  EXPECT_EQ(control_->fired(1), 2);
  EXPECT_EQ(locator("http"), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nPort=1234\r\n");
}

TEST_F(FaultInjection, StoppingTheSimulatorEndsHeldRequestsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(kHeldAddress));
  // A 600000 ms hold far outlasts the test, so only stopping the simulator can end these requests.
  const std::string hold = R"({"type":"hold","ms":600000})";
  uint64_t webHold = control_->addFault(fault(R"({"kind":"configuration-read"})", hold));
  uint64_t locatorHold = control_->addFault(fault(R"({"kind":"locator"})", hold));
  std::string webSeen = "not yet";
  std::string locatorSeen = "not yet";
  // Each query runs on a thread of its own, since it blocks while it is held.
  std::thread webClient([&] { webSeen = rawWeb("ConfigurationData/1/2/true"); });
  std::thread locatorClient([&] { locatorSeen = locator("http"); });
  // Both requests have arrived once their faults have fired.
  for (int tries = 0; tries < 3000; ++tries) {
    if (control_->fired(webHold) == 1 && control_->fired(locatorHold) == 1) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A simulator still holding them after the fixture's bound is killed,
  // and its exit code shows it.
  EXPECT_EQ(simulator_->stop(SIGTERM), 0) << simulator_->output();
  webClient.join();
  locatorClient.join();
  // Both clients see the connection closed without a single byte of reply.
  EXPECT_EQ(webSeen, "");
  EXPECT_EQ(locatorSeen, "");
}

}  // namespace
}  // namespace dmtevbus::simulator::test
