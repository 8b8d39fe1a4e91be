// The dmtevbus tool against the simulator, end to end, through the library.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json/json_document.h"
#include "tests/support/simulator/control_client.h"
#include "tests/support/simulator/simulator_process.h"
#include "tool_run.h"
#include "tools/simulator/exit_codes.h"
#include "tools/sockets/socket.h"
#include "tools/sockets/wake_up.h"

namespace dmtevbus::cli::test {
namespace {

using dmtevbus::testing::ControlClient;
using dmtevbus::testing::JsonDocument;
using dmtevbus::testing::numberAt;
using dmtevbus::testing::parseJson;
using dmtevbus::testing::readFile;
using dmtevbus::testing::SimulatorProcess;
using dmtevbus::testing::textAt;
using dmtevbus::testing::writeFile;

constexpr uint16_t kLocatorPort = 3580;

// Each test has its own loopback address, so tests can run side by side
// although the locator port is fixed.
const std::string kRoundTripAddress = "127.0.4.1";
const std::string kJsonAddress = "127.0.4.2";
const std::string kFlashAddress = "127.0.4.3";
const std::string kUnsupportedAddress = "127.0.4.4";
const std::string kFlakyLinkAddress = "127.0.4.5";
const std::string kRefusalAddress = "127.0.4.10";
const std::string kNoTargetAddress = "127.0.4.11";
const std::string kHeldBlockAddress = "127.0.4.30";
// Read as octal, "127.0.4.014" would be this address.
const std::string kHostTextAddress = "127.0.4.12";

class Tool : public ::testing::Test {
 protected:
  ToolRun tool(const std::vector<std::string>& arguments) { return runTool(arguments, scratch_); }
  // The simulator on the address, with two firmware slots kept in firmware_.
  std::vector<std::string> simulatorArguments(const std::string& address) const {
    return {"--address", address, "--port",         "0",
            "--slots",   "2",     "--firmware-dir", firmware_.path()};
  }

  TemporaryDirectory scratch_;
  TemporaryDirectory firmware_;
};

TEST_F(Tool, ValuesSurviveASetAndGetWithAndWithoutTheFlag) {
  SimulatorProcess simulator(simulatorArguments(kRoundTripAddress));
  ASSERT_TRUE(simulator.started()) << simulator.output();
  struct Case {
    std::string first, second, value;
    bool flag;
  };
  // The largest value checks that all 32 bits travel as an unsigned number.
  const Case cases[] = {
      {"3", "17", "42", false},
      {"3", "17", "4294967295", true},
      {"4294967295", "0", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + "/" + c.second + " = " + c.value + (c.flag ? " --flag" : ""));
    std::vector<std::string> setArguments{"--host", kRoundTripAddress, "set",
                                          c.first,  c.second,          c.value};
    std::vector<std::string> getArguments{"--host", kRoundTripAddress, "get", c.first, c.second};
    if (c.flag) {
      setArguments.push_back("--flag");
      getArguments.push_back("--flag");
    }
    ToolRun set = tool(setArguments);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    ToolRun get = tool(getArguments);
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, c.value + "\n");
  }
}

TEST_F(Tool, JsonFormPrintsOneObjectPerCommand) {
  SimulatorProcess simulator(simulatorArguments(kJsonAddress));
  ASSERT_TRUE(simulator.started()) << simulator.output();
  ASSERT_EQ(tool({"--host", kJsonAddress, "set", "3", "17", "42", "--flag"}).exitCode, 0);

  ToolRun get = tool({"--json", "--host", kJsonAddress, "get", "3", "17", "--flag"});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  JsonDocument object = parseJson(get.out);
  ASSERT_TRUE(cJSON_IsObject(object.get())) << get.out;
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), "command")), "get");
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "first")), 3);
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "second")), 17);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(object.get(), "flag")));
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "value")), 42);
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "status")), 0);
  EXPECT_EQ(cJSON_GetObjectItem(object.get(), "message"), nullptr);

  ToolRun supports = tool({"--host", kJsonAddress, "supports", "1", "--json"});
  ASSERT_EQ(supports.exitCode, 0) << supports.err;
  object = parseJson(supports.out);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(object.get(), "supported"))) << supports.out;
}

TEST_F(Tool, JsonFormOfAFailureCarriesStatusAndMessage) {
  ToolRun get = tool({"--json", "--host", kNoTargetAddress, "get", "3", "17"});
  EXPECT_EQ(get.exitCode, 1);
  JsonDocument object = parseJson(get.out);
  ASSERT_TRUE(cJSON_IsObject(object.get())) << get.out;
  // The target handle says why it found no target: no locator answered.
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "status")), -52031);
  EXPECT_EQ(textAt(object.get(), "statusName"), "no-locator");
  const char* message = cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), "message"));
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::string(message).find(kNoTargetAddress), std::string::npos) << message;
  EXPECT_EQ(cJSON_GetObjectItem(object.get(), "value"), nullptr);
}

TEST_F(Tool, EveryCommandFailsWithOneWhenNoTargetIsThere) {
  writeFile(scratch_.file("image.bin"), std::string(8, '\x01'));
  const std::vector<std::string> commands[] = {
      {"get", "1", "2"},
      {"set", "1", "2", "3"},
      {"supports", "1"},
      {"flash", "1", scratch_.file("image.bin")},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> arguments{"--host", kNoTargetAddress};
    arguments.insert(arguments.end(), command.begin(), command.end());
    ToolRun run = tool(arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot reach the target at " + kNoTargetAddress), std::string::npos)
        << run.err;
  }
}

// Where the simulator keeps the last image it received for a firmware
// address.
std::string storedImagePath(const std::string& firmwareDir, uint32_t first) {
  return firmwareDir + "/slot-" + std::to_string(first) + ".bin";
}

// Words from every corner of the signed range, so that sign and byte order
// both show if they go wrong.
std::string imageOfWords(size_t count) {
  const uint32_t corners[] = {0x00000000u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                              0x01020304u, 0xFEDCBA98u, 0x00000001u, 0xFFFFFF80u};
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    uint32_t word = corners[i % 8] ^ static_cast<uint32_t>(i << 8);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
  }
  return bytes;
}

TEST_F(Tool, FlashedImageArrivesByteExact) {
  SimulatorProcess simulator(simulatorArguments(kFlashAddress));
  ASSERT_TRUE(simulator.started()) << simulator.output();
  struct Case {
    size_t words;
    std::vector<std::string> blockOption;
  };
  // A last block shorter than the others, one word per block, and an image
  // smaller than the default block.
  const Case cases[] = {
      {1000, {"--block-words", "64"}},
      {5, {"--block-words", "1"}},
      {3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.words) + " words");
    std::string image = imageOfWords(c.words);
    writeFile(scratch_.file("image.bin"), image);
    std::vector<std::string> arguments{"--host", kFlashAddress, "flash", "1",
                                       scratch_.file("image.bin")};
    arguments.insert(arguments.end(), c.blockOption.begin(), c.blockOption.end());
    ToolRun flash = tool(arguments);
    ASSERT_EQ(flash.exitCode, 0) << flash.err << simulator.output();
    // stderr is no terminal here: plain progress lines, ending at 100 %.
    EXPECT_NE(flash.err.find("100% (" + std::to_string(c.words) + " of"), std::string::npos)
        << flash.err;
    EXPECT_EQ(readFile(storedImagePath(firmware_.path(), 1)), image);
  }
}

// The web requests of the ring's list as "PATH" or "PATH fault", in order.
std::vector<std::string> webRequests(const cJSON* requests) {
  std::vector<std::string> seen;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, requests) {
    const char* server = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "server"));
    if (server != nullptr && std::string(server) == "web") {
      const char* path = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "path"));
      seen.push_back(std::string(path == nullptr ? "" : path) +
                     (numberAt(entry, "fault") > 0 ? " fault" : ""));
    }
  }
  return seen;
}

// A flaky link: --retries starts the whole download again after a failed
// block write or stop, never sends the failed block again, says so, and
// gives up with 1 after that many retries, or when a new start fails.
TEST_F(Tool, FlashRetriesStartTheWholeDownloadAgain) {
  SimulatorProcess simulator({"--address", kFlakyLinkAddress, "--control-port", "0", "--slots", "2",
                              "--firmware-dir", firmware_.path(), "--quiet"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  ControlClient control(kFlakyLinkAddress, simulator.controlPort());
  const std::string image = imageOfWords(262144);  // 1 MiB
  writeFile(scratch_.file("image.bin"), image);
  const std::string once = R"(,"trigger":{"type":"next","count":1}})";
  const std::string always = R"(,"trigger":{"type":"always"}})";
  const std::string closeWrite =
      R"({"match":{"kind":"write","first":1},"behaviour":{"type":"close"})";
  const std::string refuseWrite =
      R"({"match":{"kind":"write","first":1},"behaviour":{"type":"error","code":-50002,"status":500})";
  const std::string closeStop =
      R"({"match":{"kind":"stop","first":1},"behaviour":{"type":"close"})";
  const std::string refuseLaterStarts =
      R"({"match":{"kind":"start","first":1},"behaviour":{"type":"status","status":503},)"
      R"("trigger":{"type":"after","count":1}})";
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    std::string retries;  // empty: no --retries
    bool json;
    int exitCode;
    int attempts;            // downloads started, or asked to start
    const char* stage;       // where the flash ended
    const char* firstStage;  // where its first request failed
  };
  const Case cases[] = {
      {"a write dropped once", {closeWrite + once}, "1", false, 0, 2, "done", "write"},
      {"a write refused once", {refuseWrite + once}, "1", true, 0, 2, "done", "write"},
      {"a stop dropped once, the image stored before",
       {closeStop + once},
       "1",
       false,
       0,
       2,
       "done",
       "stop"},
      {"every write dropped", {closeWrite + always}, "2", true, 1, 3, "write", "write"},
      {"every write refused", {refuseWrite + always}, "1", false, 1, 2, "write", "write"},
      {"every write dropped, no retries asked for",
       {closeWrite + always},
       "",
       false,
       1,
       1,
       "write",
       "write"},
      // The target may still be busy with the download given up: a new
      // start that fails is that attempt's failure, and the next one tries.
      {"a write dropped once, then every new start refused",
       {closeWrite + once, refuseLaterStarts},
       "2",
       true,
       1,
       3,
       "start",
       "write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(control.post("/api/reset").status, 204);
    std::filesystem::remove(storedImagePath(firmware_.path(), 1));
    std::vector<uint64_t> faults;
    for (const std::string& fault : c.faults) {
      faults.push_back(control.addFault(fault));
      ASSERT_NE(faults.back(), 0u) << fault;
    }
    std::vector<std::string> arguments{"--host", kFlakyLinkAddress,          "flash",
                                       "1",      scratch_.file("image.bin"), "--block-words",
                                       "16384"};
    if (!c.retries.empty()) {
      arguments.insert(arguments.end(), {"--retries", c.retries});
    }
    if (c.json) {
      arguments.push_back("--json");
    }
    ToolRun flash = tool(arguments);
    EXPECT_EQ(flash.exitCode, c.exitCode) << flash.out << flash.err;
    const int retries = c.attempts - 1;
    const long failed = c.exitCode == 0 ? retries : c.attempts;
    long fired = 0;
    for (uint64_t fault : faults) {
      fired += control.fired(fault);
    }
    EXPECT_EQ(fired, failed);

    // Each failed block is followed by a new start, or by nothing when the
    // tool gave up: it is never sent again. (A request enters the ring just
    // after its reply, so the last may come late.)
    const std::string start = "/kinoVectorTEV/v1/firmware/StartDownload/1";
    const auto isFailed = [](const std::string& request) {
      return request.size() > 6 && request.compare(request.size() - 6, 6, " fault") == 0;
    };
    const auto isStart = [&](const std::string& request) {
      return request == start || request == start + " fault";
    };
    std::vector<std::string> seen;
    control.ringWhen([&](const cJSON* requests) {
      seen = webRequests(requests);
      return std::count_if(seen.begin(), seen.end(), isFailed) == failed &&
             (c.exitCode != 0 ||
              (!seen.empty() && seen.back().find("StopDownload") != std::string::npos &&
               !isFailed(seen.back())));
    });
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), isStart), c.attempts);
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
      if (isFailed(seen[i]) && seen[i].find("/Write/") != std::string::npos) {
        EXPECT_TRUE(isStart(seen[i + 1])) << seen[i + 1] << " after " << seen[i];
      }
    }

    if (c.exitCode == 0) {
      EXPECT_EQ(readFile(storedImagePath(firmware_.path(), 1)), image);
    }
    if (c.json) {
      // The library's report: where the flash ended, its attempts and its
      // first cause; each retried download with its own cause.
      JsonDocument object = parseJson(flash.out);
      ASSERT_TRUE(object) << flash.out;
      EXPECT_EQ(numberAt(object.get(), "retries"), retries);
      EXPECT_EQ(numberAt(object.get(), "attempts"), c.attempts);
      EXPECT_EQ(textAt(object.get(), "stage"), c.stage);
      EXPECT_GE(numberAt(object.get(), "flashMilliseconds"), 0);
      const cJSON* first = cJSON_GetObjectItemCaseSensitive(object.get(), "firstFailure");
      EXPECT_EQ(textAt(first, "stage"), c.firstStage) << flash.out;
      EXPECT_LT(numberAt(first, "status"), 0) << flash.out;
      const cJSON* retried = cJSON_GetObjectItemCaseSensitive(object.get(), "retried");
      ASSERT_EQ(cJSON_GetArraySize(retried), retries) << flash.out;
      const cJSON* item = nullptr;
      cJSON_ArrayForEach(item, retried) {
        EXPECT_FALSE(textAt(item, "statusName").empty()) << flash.out;
        EXPECT_LT(numberAt(item, "status"), 0) << flash.out;
      }
      if (retries > 0) {
        EXPECT_EQ(textAt(cJSON_GetArrayItem(retried, 0), "stage"), c.firstStage);
      }
    } else {
      if (c.exitCode != 0 && c.attempts > 1) {
        // A flash given up names its last cause and its first.
        EXPECT_NE(flash.err.find("(attempt " + std::to_string(c.attempts) + " of " +
                                 std::to_string(c.attempts) + "): "),
                  std::string::npos)
            << flash.err;
        EXPECT_NE(flash.err.find("; the first attempt ended with sending the firmware failed "
                                 "after 0 of 262144 words ("),
                  std::string::npos)
            << flash.err;
      }
      const std::string retryLine = "; starting the download again, retry ";
      size_t told = 0;
      for (size_t at = flash.err.find(retryLine); at != std::string::npos;
           at = flash.err.find(retryLine, at + 1)) {
        ++told;
      }
      EXPECT_EQ(told, static_cast<size_t>(retries)) << flash.err;
    }
  }
}

// A block the target holds past the time limit keeps it busy with that
// download: the retries' starts find it busy (HTTP 409) until it is free,
// and the flash succeeds within its retries, its first cause told.
TEST_F(Tool, RetriesOutlastABlockHeldPastTheLimit) {
  SimulatorProcess simulator({"--address", kHeldBlockAddress, "--control-port", "0", "--slots", "2",
                              "--firmware-dir", firmware_.path(), "--quiet"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  ControlClient control(kHeldBlockAddress, simulator.controlPort());
  ASSERT_NE(control.addFault(R"({"match":{"kind":"write","first":0},)"
                             R"("behaviour":{"type":"delay","ms":2500},)"
                             R"("trigger":{"type":"next","count":1}})"),
            0u);
  const std::string image = imageOfWords(64);
  writeFile(scratch_.file("image.bin"), image);
  ToolRun flash = tool({"--host", kHeldBlockAddress, "--timeout", "1", "--json", "flash", "0",
                        scratch_.file("image.bin"), "--block-words", "16", "--retries", "8"});
  EXPECT_EQ(flash.exitCode, 0) << flash.out << flash.err;
  EXPECT_EQ(readFile(storedImagePath(firmware_.path(), 0)), image);
  JsonDocument object = parseJson(flash.out);
  ASSERT_TRUE(object) << flash.out;
  EXPECT_EQ(textAt(object.get(), "stage"), "done");
  const cJSON* first = cJSON_GetObjectItemCaseSensitive(object.get(), "firstFailure");
  EXPECT_EQ(textAt(first, "stage"), "write") << flash.out;
  EXPECT_EQ(textAt(first, "statusName"), "timed-out") << flash.out;
  EXPECT_EQ(numberAt(first, "httpStatus"), 0) << flash.out;
  const cJSON* retried = cJSON_GetObjectItemCaseSensitive(object.get(), "retried");
  ASSERT_GE(cJSON_GetArraySize(retried), 1) << flash.out;
  EXPECT_EQ(numberAt(object.get(), "attempts"), cJSON_GetArraySize(retried) + 1);
  for (int i = 1; i < cJSON_GetArraySize(retried); ++i) {
    const cJSON* busy = cJSON_GetArrayItem(retried, i);
    EXPECT_EQ(textAt(busy, "stage"), "start") << flash.out;
    EXPECT_EQ(numberAt(busy, "httpStatus"), 409) << flash.out;
  }
}

TEST_F(Tool, FlashFailsWithOneWhenTheTargetTakesNoFirmwareThere) {
  SimulatorProcess simulator(simulatorArguments(kUnsupportedAddress));
  ASSERT_TRUE(simulator.started()) << simulator.output();
  writeFile(scratch_.file("image.bin"), imageOfWords(4));

  ToolRun supports = tool({"--host", kUnsupportedAddress, "supports", "7"});
  EXPECT_EQ(supports.exitCode, 0) << supports.err;
  EXPECT_NE(supports.out.find("not supported"), std::string::npos) << supports.out;

  ToolRun flash = tool({"--host", kUnsupportedAddress, "flash", "7", scratch_.file("image.bin")});
  EXPECT_EQ(flash.exitCode, 1);
  EXPECT_NE(flash.err.find("does not accept firmware for 7"), std::string::npos) << flash.err;

  // The JSON form carries the status that says so, not a success.
  flash = tool({"--json", "--host", kUnsupportedAddress, "flash", "7", scratch_.file("image.bin")});
  EXPECT_EQ(flash.exitCode, 1);
  JsonDocument object = parseJson(flash.out);
  ASSERT_TRUE(object) << flash.out;
  EXPECT_EQ(numberAt(object.get(), "status"), -52037);
  EXPECT_EQ(textAt(object.get(), "statusName"), "firmware-not-supported");
  EXPECT_EQ(textAt(object.get(), "stage"), "supports");
}

// An image larger than the memory the tool may take ends it with 1 and "out
// of memory", as one JSON object under --json.
TEST_F(Tool, AnImageBeyondTheMemoryLimitIsToldAsTheOutputFormAsks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  // 1 GiB of holes: reading it costs no disk but more than the limit.
  const std::string image = scratch_.file("huge.bin");
  writeFile(image, "");
  std::filesystem::resize_file(image, 1ull << 30);
  const ToolStart limited{std::nullopt, "ulimit -v 262144"};
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> arguments{"--host", kNoTargetAddress, "flash", "1", image};
    if (json) {
      arguments.push_back("--json");
    }
    ToolRun run = runTool(arguments, scratch_, limited);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    if (!json) {
      EXPECT_EQ(run.err, "dmtevbus: out of memory\n");
      continue;
    }
    JsonDocument object = parseJson(run.out);
    ASSERT_TRUE(cJSON_IsObject(object.get())) << run.out << run.err;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), "command")), "flash");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), "message")),
                 "out of memory");
    EXPECT_EQ(run.err, "");
  }
}

// Listens on the locator port, counts whoever connects and closes each
// connection at once, so that a tool that should not have asked fails fast
// instead of waiting for a reply.
class LocatorTrap {
 public:
  explicit LocatorTrap(const std::string& address)
      : listener_(
            sockets::Socket::bindStream(address, kLocatorPort, true, sockets::Mode::kNonBlocking)) {
    if (listener_.valid()) {
      thread_ = std::thread([this] { acceptUntilStopped(); });
    }
  }
  ~LocatorTrap() {
    if (thread_.joinable()) {
      stop_.post();
      thread_.join();
    }
  }
  LocatorTrap(const LocatorTrap&) = delete;
  LocatorTrap& operator=(const LocatorTrap&) = delete;

  bool listening() const { return listener_.valid(); }
  int connections() const { return connections_; }

 private:
  void acceptUntilStopped() {
    for (;;) {
      const sockets::Ready ready = listener_.waitReadable(stop_, -1);
      if (ready == sockets::Ready::kWoken || ready == sockets::Ready::kFailed) {
        return;
      }
      if (ready == sockets::Ready::kReady && listener_.accept(sockets::Mode::kBlocking).valid()) {
        ++connections_;
      }
    }
  }

  sockets::Socket listener_;
  sockets::WakeUp stop_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(Tool, BadInputIsRefusedWithTwoBeforeAnythingIsSent) {
  LocatorTrap trap(kRefusalAddress);
  ASSERT_TRUE(trap.listening());
  writeFile(scratch_.file("odd.bin"), std::string(6, '\x01'));
  writeFile(scratch_.file("empty.bin"), "");
  writeFile(scratch_.file("good.bin"), imageOfWords(2));
  struct Case {
    std::vector<std::string> arguments;
    std::string explanation;
  };
  const Case cases[] = {
      {{"flash", "1", scratch_.file("odd.bin")}, "not a multiple of 4 bytes"},
      {{"flash", "1", scratch_.file("empty.bin")}, "the image is empty"},
      {{"flash", "1", scratch_.file("missing.bin")}, "No such file or directory"},
      {{"flash", "1", scratch_.path()}, "not a regular file"},
      {{"flash", "1", scratch_.file("good.bin"), "--block-words", "0"}, "'0' is not"},
      {{"flash", "1", scratch_.file("good.bin"), "--retries", "-1"}, "'-1' is not"},
      {{"get", "1", "2", "--retries", "1"}, "--retries"},
      {{"get", "1", "2", "--timeout", "-1"}, "'-1' is not a number of seconds"},
      {{"get", "1", "2", "--timeout", "0.0001"}, "'0.0001' is not a number of seconds"},
      {{"get", "1", "2", "--timeout", "4294968"}, "'4294968' is not a number of seconds"},
      {{"get", "-1", "2"}, "'-1' is not"},
      {{"get", "4294967296", "2"}, "'4294967296' is not"},
      {{"set", "1", "2", "0x10"}, "'0x10' is not"},
      {{"set", "1", "2", "99999999999999999999"}, "'99999999999999999999' is not"},
      {{"get", "1"}, "SECOND is required"},
      {{"frobnicate", "1"}, "unknown command 'frobnicate'"},
      {{"supports", "1", "--flag"}, "--flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explanation);
    std::vector<std::string> arguments{"--host", kRefusalAddress};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ToolRun run = tool(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.explanation), std::string::npos) << run.err;

    // With --json, one object on stdout says the same.
    arguments.push_back("--json");
    run = tool(arguments);
    EXPECT_EQ(run.exitCode, 2);
    JsonDocument object = parseJson(run.out);
    ASSERT_TRUE(cJSON_IsObject(object.get())) << run.out << run.err;
    const char* message = cJSON_GetStringValue(cJSON_GetObjectItem(object.get(), "message"));
    ASSERT_NE(message, nullptr) << run.out;
    EXPECT_NE(std::string(message).find(c.explanation), std::string::npos) << message;
    EXPECT_EQ(run.err, "");
  }
  // A tool that connected waited for the trap to close on it, so by now every
  // connection has been counted.
  EXPECT_EQ(trap.connections(), 0);
}

// Host texts that inet_addr would read otherwise than they look are
// refused before anything is sent, as are IPv6 addresses.
TEST_F(Tool, HostTextsThatAreNoPlainAddressAreRefused) {
  LocatorTrap trap(kHostTextAddress);
  ASSERT_TRUE(trap.listening());
  struct Case {
    std::string host;
    const char* statusName;
  };
  const Case cases[] = {
      {"127.0.4.014", "bad-host-text"},
      {"0127.0.4.12", "bad-host-text"},
      {kHostTextAddress + " ", "bad-host-text"},
      {"::1", "ipv6-not-supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.host + "'");
    ToolRun run = tool({"--json", "--host", c.host, "set", "1", "1", "99"});
    EXPECT_EQ(run.exitCode, 1);
    JsonDocument object = parseJson(run.out);
    ASSERT_TRUE(object) << run.out;
    EXPECT_EQ(textAt(object.get(), "statusName"), c.statusName);
  }
  EXPECT_EQ(trap.connections(), 0);
}

TEST_F(Tool, HelpExplainsTheFlagAndVersionNamesTheRelease) {
  ToolRun version = tool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("dmtevbus ") + DMTEVBUS_VERSION + "\n");

  // /? is what Windows users type; it asks for the help on every system.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"/?"}, {"get", "--help"}, {"set", "/?"}}) {
    SCOPED_TRACE(arguments.front() + " " + arguments.back());
    ToolRun help = tool(arguments);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--flag"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("persistent value"), std::string::npos) << help.out;
  }
}

// As in the library, the empty host text stands for this machine; the tool
// asks 127.0.0.1, since a base URL with an empty host reaches nothing.
TEST_F(Tool, AnEmptyHostMeansThisMachine) {
  // Other test programs hold 127.0.0.1:3580 for a moment too, so the
  // simulator is tried again for up to ten seconds while it cannot listen,
  // as claimLocalMachineLocator does; any other failure is the test's.
  std::unique_ptr<SimulatorProcess> simulator;
  for (int attempt = 0; attempt < 100 && !simulator; ++attempt) {
    simulator = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--address", "127.0.0.1", "--port", "0"});
    if (!simulator->started()) {
      int exitCode = simulator->stop(SIGTERM);
      ASSERT_EQ(exitCode, dmtevbus::simulator::kExitCannotListen) << simulator->output();
      simulator.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!simulator) {
    GTEST_SKIP() << "127.0.0.1:3580 stays taken";
  }
  ToolRun set = tool({"--host", "", "set", "3", "17", "42"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  ToolRun get = tool({"--host", "", "get", "3", "17"});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, "42\n");
}

}  // namespace
}  // namespace dmtevbus::cli::test
