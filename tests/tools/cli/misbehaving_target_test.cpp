// The dmtevbus tool against targets that refuse, fail or stop answering:
// what it says, what it leaves behind, and how it exits.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/json/json_document.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"
#include "tool_run.h"

namespace dmtevbus::cli::test {
namespace {

using dmtevbus::testing::FakeLocator;
using dmtevbus::testing::FakeWebServer;
using dmtevbus::testing::JsonDocument;
using dmtevbus::testing::LocatorAnswer;
using dmtevbus::testing::parseJson;
using dmtevbus::testing::RecordedRequest;
using dmtevbus::testing::ScriptedReply;
using dmtevbus::testing::textAt;
using dmtevbus::testing::writeFile;

// Fixed addresses in the tool tests' 127.0.4.x, apart from tool_test.cpp's.
const std::string kRefusalsAddress = "127.0.4.20";
const std::string kInterruptAddress = "127.0.4.21";
const std::string kSlowAnswerAddress = "127.0.4.22";
const std::string kIgnoredInterruptAddress = "127.0.4.23";
const std::string kTimeOutAddress = "127.0.4.24";
const std::string kHttpStatusAddress = "127.0.4.25";

// Generous: the tests wait for events, never for a time.
constexpr auto kPatience = std::chrono::seconds(90);

// A locator and a web server on one loopback address: the target whose
// web server each test scripts.
struct FakeTarget {
  explicit FakeTarget(const std::string& address) : locator(address), web(address) {
    LocatorAnswer answer;
    answer.reply = FakeLocator::portReply(web.port());
    locator.answerService("http", answer);
  }

  FakeLocator locator;
  FakeWebServer web;
};

std::string errorDocument(int code) {
  return "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": " + std::to_string(code) + "\n}";
}

ScriptedReply reply(int status, std::string body) {
  ScriptedReply scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

ScriptedReply closeWithoutReply() {
  ScriptedReply scripted;
  scripted.raw = "";
  scripted.closeAfter = true;
  return scripted;
}

// Every refusal tells its own status: the sentence in the text form, the
// status and its name in the JSON form.
TEST(MisbehavingTarget, EachRefusalSaysWhatItsStatusMeans) {
  FakeTarget target(kRefusalsAddress);
  struct Case {
    const char* name;
    ScriptedReply reply;
    int status;
    const char* statusName;
    const char* sentence;
  };
  const Case cases[] = {
      // The status the tool saw, and no connect limit: the request had one.
      {"http_404", reply(404, errorDocument(-40401)), -70229, "target-error",
       "reading 3/17 failed: the target's web server refused the request with HTTP status 404"},
      {"http_409", reply(409, errorDocument(-40901)), -70229, "target-error",
       "refused the request with HTTP status 409"},
      {"own_code_under_200", reply(200, errorDocument(-123)), -123, "target-code",
       "the target refused the request with its own error code -123"},
      // -1 is create's failure; from a request it is the target's code.
      {"own_code_minus_one", reply(200, errorDocument(-1)), -1, "target-code",
       "the target refused the request with its own error code -1"},
      {"own_positive_code", reply(200, errorDocument(7)), 7, "libcurl-or-target-code",
       "or the target refused the request with its own error code 7"},
      {"reply_not_a_number", reply(200, "\"forty-two\""), -77086, "invalid-value",
       "the target's reply was not the number or true/false that this request expects"},
      {"closes_without_reply", closeWithoutReply(), -52003, "transfer-failed",
       "the transfer to the target's web server failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool json : {false, true}) {
      TemporaryDirectory scratch;
      target.web.queueReply(c.reply);
      std::vector<std::string> arguments{"--host", kRefusalsAddress, "get", "3", "17"};
      if (json) {
        arguments.push_back("--json");
      }
      ToolRun run = runTool(arguments, scratch);
      EXPECT_EQ(run.exitCode, 1);
      if (!json) {
        EXPECT_EQ(run.err.rfind("dmtevbus: reading 3/17 failed: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("in time"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("connect limit"), std::string::npos) << run.err;
        continue;
      }
      JsonDocument object = parseJson(run.out);
      ASSERT_TRUE(cJSON_IsObject(object.get())) << run.out;
      EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "status")), c.status);
      EXPECT_EQ(textAt(object.get(), "statusName"), c.statusName);
      EXPECT_NE(textAt(object.get(), "message").find(c.sentence), std::string::npos) << run.out;
    }
  }
}

// Holds one request of the web server's until the test lets it go, so the
// tool waits for an answer for as long as a test needs. Shared with the
// server's handler, which may still run when a test ends.
class Gate {
 public:
  // Blocks the server's thread until open().
  void hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool waitUntilReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return reached_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

bool isWrite(const RecordedRequest& request) {
  return request.target.find("/firmware/Write/") != std::string::npos;
}

// Answers the simulator's way, holding the write with the given number (1
// for the first) at the gate first.
FakeWebServer::Handler answerHoldingWrite(std::shared_ptr<Gate> gate, int heldWrite) {
  auto writes = std::make_shared<int>(0);
  return [gate, heldWrite, writes](const RecordedRequest& request) {
    if (isWrite(request)) {
      if (++*writes == heldWrite) {
        gate->hold();
      }
      return reply(200, "");
    }
    return reply(200, "true");
  };
}

// Ctrl-C while the target keeps the third block: the tool says how far the
// flash got and ends with 130, in text and in JSON.
TEST(MisbehavingTarget, CtrlCSaysHowFarTheFlashGot) {
  FakeTarget target(kInterruptAddress);
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    TemporaryDirectory scratch;
    writeFile(scratch.file("image.bin"), std::string(16, '\x5a'));
    auto gate = std::make_shared<Gate>();
    target.web.setHandler(answerHoldingWrite(gate, 3));
    std::vector<std::string> arguments{
        "--host", kInterruptAddress, "flash", "1", scratch.file("image.bin"), "--block-words", "1"};
    if (json) {
      arguments.push_back("--json");
    }
    ToolProcess tool(arguments, scratch);
    bool reached = gate->waitUntilReached();
    tool.signal(SIGINT);
    ToolRun run = tool.wait();
    gate->open();
    ASSERT_TRUE(reached);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    const std::string howFar = "interrupted after 2 of 4 words (50%) were sent";
    if (!json) {
      EXPECT_NE(run.err.find("dmtevbus: " + howFar), std::string::npos) << run.err;
      continue;
    }
    JsonDocument object = parseJson(run.out);
    ASSERT_TRUE(cJSON_IsObject(object.get())) << run.out;
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(object.get(), "interrupted")));
    EXPECT_EQ(textAt(object.get(), "stage"), "write");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "wordsSent")), 2);
    EXPECT_NE(textAt(object.get(), "message").find(howFar), std::string::npos) << run.out;
  }
  target.web.setHandler({});
}

// A tool started with Ctrl-C ignored, as a shell starts a script's
// background job, keeps ignoring it: it goes on to its answer.
TEST(MisbehavingTarget, CtrlCIgnoredAtStartStaysIgnored) {
  FakeTarget target(kIgnoredInterruptAddress);
  TemporaryDirectory scratch;
  auto gate = std::make_shared<Gate>();
  target.web.setHandler([gate](const RecordedRequest&) {
    gate->hold();
    return reply(200, "42");
  });

  ToolProcess tool({"--host", kIgnoredInterruptAddress, "get", "3", "17"}, scratch,
                   {std::nullopt, "trap '' INT"});
  bool reached = gate->waitUntilReached();
  tool.signal(SIGINT);
  gate->open();
  ToolRun run = tool.wait();
  ASSERT_TRUE(reached);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "42\n");
  target.web.setHandler({});
}

// A target that holds its answer past --timeout: the request is told as a
// time-out, naming the limit, in text and in JSON.
TEST(MisbehavingTarget, AnAnswerPastTheTimeLimitIsToldAsATimeOut) {
  FakeTarget target(kTimeOutAddress);
  auto gate = std::make_shared<Gate>();
  target.web.setHandler([gate](const RecordedRequest&) {
    gate->hold();
    return reply(200, "42");
  });
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    TemporaryDirectory scratch;
    std::vector<std::string> arguments{"--host", kTimeOutAddress, "--timeout", "0.5", "get", "3",
                                       "17"};
    if (json) {
      arguments.push_back("--json");
    }
    ToolRun run = runTool(arguments, scratch);
    EXPECT_EQ(run.exitCode, 1);
    const std::string limit = "(--timeout 0.5 s)";
    if (!json) {
      EXPECT_EQ(run.err.rfind("dmtevbus: reading 3/17 failed: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(limit), std::string::npos) << run.err;
      continue;
    }
    JsonDocument object = parseJson(run.out);
    ASSERT_TRUE(cJSON_IsObject(object.get())) << run.out;
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "status")), -52007);
    EXPECT_EQ(textAt(object.get(), "statusName"), "timed-out");
    EXPECT_NE(textAt(object.get(), "message").find(limit), std::string::npos) << run.out;
  }
  gate->open();
  target.web.setHandler({});
}

// A refusal under an HTTP status names that status.
TEST(MisbehavingTarget, ARefusalNamesItsHttpStatus) {
  FakeTarget target(kHttpStatusAddress);
  TemporaryDirectory scratch;
  target.web.queueReply(reply(409, errorDocument(-40901)));
  ToolRun run = runTool({"--json", "--host", kHttpStatusAddress, "set", "3", "17", "1"}, scratch);
  EXPECT_EQ(run.exitCode, 1);
  JsonDocument object = parseJson(run.out);
  ASSERT_TRUE(cJSON_IsObject(object.get())) << run.out;
  EXPECT_EQ(textAt(object.get(), "statusName"), "target-error");
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(object.get(), "httpStatus")), 409);
  EXPECT_NE(textAt(object.get(), "message").find("with HTTP status 409"), std::string::npos)
      << run.out;
}

// A pseudo-terminal for the tool's stderr, read by the test.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      const char* name = ptsname(master_);
      path_ = name != nullptr ? name : "";
      // Held open here too, so that the terminal does not hang up before
      // the tool opens it or after it ends.
      if (!path_.empty()) {
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      }
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) {
      close(slave_);
    }
    if (master_ >= 0) {
      close(master_);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool isOpen() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }
  const std::string& output() const { return output_; }

  // Reads what the tool writes until the output holds text.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      pollfd readable{master_, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) {
        continue;
      }
      char buffer[4096];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) {
        return false;
      }
      output_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string output_;
};

// On a terminal the tool tells, under its progress bar, that the target has
// not answered for 10 s, and takes the notice back once the answer comes.
TEST(MisbehavingTarget, ATerminalHearsOfASilentTargetUnderTheBar) {
  PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  ASSERT_TRUE(terminal.isOpen());
  FakeTarget target(kSlowAnswerAddress);
  TemporaryDirectory scratch;
  writeFile(scratch.file("image.bin"), std::string(8, '\x5a'));
  auto gate = std::make_shared<Gate>();
  target.web.setHandler(answerHoldingWrite(gate, 1));

  ToolProcess tool(
      {"--host", kSlowAnswerAddress, "flash", "1", scratch.file("image.bin"), "--block-words", "1"},
      scratch, {terminal.path(), {}});
  const std::string notice = "no answer from the target for 10 s; still waiting, Ctrl-C stops";
  bool noticed = terminal.waitFor(notice);
  gate->open();
  ASSERT_TRUE(noticed) << terminal.output();
  // The bar is on the screen, and the notice on the line below it, with the
  // cursor moved back up to the bar.
  std::string shown = terminal.output();
  size_t bar = shown.find("\r[");
  size_t below = shown.find("\n" + notice + "\033[K\033[A");
  EXPECT_NE(bar, std::string::npos) << shown;
  EXPECT_NE(below, std::string::npos) << shown;
  EXPECT_LT(bar, below);

  ToolRun run = tool.wait();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("flashed"), std::string::npos) << run.out;
  // Once the answer came, the line below the bar was cleared.
  terminal.waitFor("100%");
  EXPECT_NE(terminal.output().find("\n\033[K\033[A", below + 1), std::string::npos)
      << terminal.output();
  target.web.setHandler({});
}

}  // namespace
}  // namespace dmtevbus::cli::test
