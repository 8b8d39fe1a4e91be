// The dmtevbus tool on many targets at once (--host more than once,
// --hosts FILE), and every command's check that its output was written.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json/json_document.h"
#include "tests/support/simulator/simulator_process.h"
#include "tool_run.h"

namespace dmtevbus::cli::test {
namespace {

using dmtevbus::testing::JsonDocument;
using dmtevbus::testing::numberAt;
using dmtevbus::testing::parseJson;
using dmtevbus::testing::readFile;
using dmtevbus::testing::SimulatorProcess;
using dmtevbus::testing::textAt;
using dmtevbus::testing::writeFile;

// Eight targets of the fleet; the last one's block writes always fail.
constexpr int kTargets = 8;
const std::string kFleetPrefix = "127.0.21.";
const std::string kAloneHost = "127.0.21.20";
const std::string kHostsFileHost = "127.0.21.40";

// Each fleet test has eight addresses of its own from first on, since ctest
// runs the cases side by side and every locator needs port 3580.
std::string fleetHost(int index, int first) {
  return kFleetPrefix + std::to_string(first + index);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// An image of distinct bytes, so that a shifted or short copy shows.
std::string imageOfBytes(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  }
  return bytes;
}

class Fleet : public ::testing::Test {
 protected:
  explicit Fleet(int first = 1) : first_(first), faultyHost_(hostOf(kTargets - 1)) {}

  std::string hostOf(int index) const { return fleetHost(index, first_); }

  void SetUp() override {
    writeFile(scratch_.file("faults.json"),
              R"({"faults":[{"match":{"kind":"write"},"behaviour":{"type":"status","status":503},)"
              R"("trigger":{"type":"always"}}]})");
    for (int i = 0; i < kTargets; ++i) {
      firmware_.push_back(std::make_unique<TemporaryDirectory>());
      std::vector<std::string> arguments{
          "--address", hostOf(i), "--port",         "0",
          "--slots",   "2",       "--firmware-dir", firmware_.back()->path(),
          "--quiet"};
      if (hostOf(i) == faultyHost_) {
        arguments.insert(arguments.end(), {"--scenario", scratch_.file("faults.json")});
      }
      simulators_.push_back(std::make_unique<SimulatorProcess>(arguments));
      ASSERT_TRUE(simulators_.back()->started()) << simulators_.back()->output();
    }
  }

  ToolRun tool(const std::vector<std::string>& arguments, const ToolStart& start = {}) {
    return runTool(arguments, scratch_, start);
  }

  const int first_;
  // The last of the eight, whose block writes always fail.
  const std::string faultyHost_;
  TemporaryDirectory scratch_;
  std::vector<std::unique_ptr<TemporaryDirectory>> firmware_;
  std::vector<std::unique_ptr<SimulatorProcess>> simulators_;
};

// A failing target never stops the others: seven images arrive byte for
// byte, and the summary names the eighth with its status; exit code 1.
TEST_F(Fleet, AFailingTargetIsNamedAndTheOthersAreFlashed) {
  const std::string image = imageOfBytes(4 * 1000);
  writeFile(scratch_.file("image.bin"), image);
  std::string hosts = "# the line's drives\n\n";
  for (int i = 0; i < kTargets; ++i) {
    hosts += "  " + hostOf(i) + "  # drive " + std::to_string(i + 1) + "\n";
  }
  writeFile(scratch_.file("hosts"), hosts);

  ToolRun flash = tool({"--hosts", scratch_.file("hosts"), "--parallel", "3", "flash", "0",
                        scratch_.file("image.bin"), "--block-words", "64"});
  EXPECT_EQ(flash.exitCode, 1) << flash.out << flash.err;
  for (int i = 0; i < kTargets; ++i) {
    SCOPED_TRACE(hostOf(i));
    std::string stored = firmware_[i]->file("slot-0.bin");
    if (hostOf(i) == faultyHost_) {
      EXPECT_EQ(readFile(stored), "");
      continue;
    }
    EXPECT_EQ(readFile(stored), image);
    EXPECT_NE(flash.out.find(hostOf(i) + ": flashed "), std::string::npos) << flash.out;
    // Plain progress lines, each after its host, since stderr is a file.
    EXPECT_NE(flash.err.find(hostOf(i) + ": flash: 100% (1000 of 1000 words)"), std::string::npos)
        << flash.err;
  }
  EXPECT_NE(flash.err.find("dmtevbus: " + faultyHost_ +
                           ": sending the firmware failed after 0 of "
                           "1000 words: "),
            std::string::npos)
      << flash.err;
  std::vector<std::string> lines = linesOf(flash.out);
  ASSERT_GE(lines.size(), static_cast<size_t>(kTargets + 2)) << flash.out;
  EXPECT_EQ(lines.back(), "7 of 8 targets succeeded");
  // The table, in the order the hosts were given: host, result, status, time.
  std::vector<std::string> table(lines.end() - kTargets - 2, lines.end() - 1);
  EXPECT_EQ(table.front().rfind("HOST ", 0), 0u) << table.front();
  for (int i = 0; i < kTargets; ++i) {
    std::istringstream row(table[i + 1]);
    std::string host, result, status, time;
    row >> host >> result >> status >> time;
    EXPECT_EQ(host, hostOf(i));
    EXPECT_EQ(result + " " + status,
              hostOf(i) == faultyHost_ ? "failed target-error" : "ok success");
  }
}

// --host more than once, --json, and fewer workers than targets: one object
// per target, each with its host, and every read answered.
class FleetJson : public Fleet {
 protected:
  FleetJson() : Fleet(11) {}
};

TEST_F(FleetJson, GivesOneObjectPerTarget) {
  std::vector<std::string> arguments{"--json", "--parallel", "2"};
  for (int i = 0; i < kTargets; ++i) {
    arguments.insert(arguments.end(), {"--host", hostOf(i)});
  }
  arguments.insert(arguments.end(), {"get", "3", "17"});
  ToolRun get = tool(arguments);
  EXPECT_EQ(get.exitCode, 0) << get.out << get.err;
  std::vector<std::string> lines = linesOf(get.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kTargets)) << get.out;
  std::vector<std::string> seen;
  for (const std::string& line : lines) {
    JsonDocument object = parseJson(line);
    ASSERT_TRUE(object) << line;
    const cJSON* host = cJSON_GetObjectItemCaseSensitive(object.get(), "host");
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(object.get(), "status");
    ASSERT_TRUE(cJSON_IsString(host) && cJSON_IsNumber(status)) << line;
    EXPECT_EQ(status->valuedouble, 0) << line;
    seen.push_back(host->valuestring);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kTargets; ++i) {
    expected.push_back(hostOf(i));
  }
  EXPECT_EQ(seen, expected);
}

// Ctrl-C stops every target's flash and says, per target, how far it got;
// the summary marks them interrupted and the tool ends with 130.
TEST(FleetInterrupted, CtrlCSaysHowFarEachTargetGot) {
  TemporaryDirectory scratch;
  writeFile(scratch.file("slow.json"),
            R"({"faults":[{"match":{"kind":"write"},"behaviour":{"type":"delay","ms":200}}]})");
  const std::string hosts[] = {"127.0.21.30", "127.0.21.31"};
  std::vector<std::unique_ptr<TemporaryDirectory>> firmware;
  std::vector<std::unique_ptr<SimulatorProcess>> simulators;
  for (const std::string& host : hosts) {
    firmware.push_back(std::make_unique<TemporaryDirectory>());
    simulators.push_back(std::make_unique<SimulatorProcess>(std::vector<std::string>{
        "--address", host, "--port", "0", "--firmware-dir", firmware.back()->path(), "--scenario",
        scratch.file("slow.json"), "--quiet"}));
    ASSERT_TRUE(simulators.back()->started()) << simulators.back()->output();
  }
  writeFile(scratch.file("image.bin"), imageOfBytes(4 * 1000));
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> arguments{
        "--host",        hosts[0], "--host", hosts[1], "flash", "0", scratch.file("image.bin"),
        "--block-words", "64"};
    if (json) {
      arguments.push_back("--json");
    }
    ToolProcess flash(arguments, scratch);
    // Once both flashes are under way (16 blocks take over 3 s; the first
    // progress line comes after two), wherever each target is then, it is
    // told.
    const auto bothFlashing = [&] {
      const std::string err = flash.errSoFar();
      return std::all_of(std::begin(hosts), std::end(hosts), [&err](const std::string& host) {
        return err.find(host + ": flash: ") != std::string::npos;
      });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!bothFlashing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(bothFlashing()) << flash.errSoFar();
    flash.signal(SIGINT);
    ToolRun run = flash.wait();
    EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
    if (!json) {
      for (const std::string& host : hosts) {
        EXPECT_NE(run.err.find("dmtevbus: " + host + ": interrupted "), std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find(host), std::string::npos) << run.out;
      }
      EXPECT_NE(run.out.find("0 of 2 targets succeeded (interrupted)"), std::string::npos)
          << run.out;
      continue;
    }
    // One object per target, telling where its flash stood as a lone
    // run's does, and how long it ran.
    std::vector<std::string> seen;
    for (const std::string& line : linesOf(run.out)) {
      JsonDocument object = parseJson(line);
      ASSERT_TRUE(object) << line;
      seen.push_back(textAt(object.get(), "host"));
      EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object.get(), "interrupted")))
          << line;
      EXPECT_EQ(textAt(object.get(), "stage"), "write") << line;
      EXPECT_GE(numberAt(object.get(), "wordsSent"), 128) << line;
      EXPECT_LT(numberAt(object.get(), "wordsSent"), 1000) << line;
      EXPECT_GT(numberAt(object.get(), "milliseconds"), 0) << line;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(hosts), std::end(hosts)));
  }
}

// A fleet the command line cannot make, or an image it cannot flash, is
// refused with 2, once, before anything is sent.
TEST(FleetUsage, BadTargetListsAreRefusedWithTwo) {
  TemporaryDirectory scratch;
  writeFile(scratch.file("empty"), "# no drives yet\n\n   # none\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--host", "a", "--host", "b", "--parallel", "0", "get", "1", "2"},
       "'0' is not a whole number from 1 to 16"},
      {{"--host", "a", "--host", "b", "--parallel", "17", "get", "1", "2"},
       "'17' is not a whole number from 1 to 16"},
      {{"--hosts", scratch.file("missing"), "get", "1", "2"},
       "cannot read the hosts file " + scratch.file("missing")},
      {{"--hosts", scratch.file("empty"), "get", "1", "2"},
       "--hosts " + scratch.file("empty") + " names no host"},
      {{"--host", "a", "--host", "b", "flash", "0", scratch.file("missing")},
       "cannot flash " + scratch.file("missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun run = runTool(c.arguments, scratch);
    EXPECT_EQ(run.exitCode, 2);
    const size_t at = run.err.find(c.message);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.message, at + 1), std::string::npos) << run.err;
  }
}

// A simulator of its own at host, and a scratch folder for the tool's runs.
struct OneTarget {
  explicit OneTarget(const std::string& host)
      : simulator(
            {"--address", host, "--port", "0", "--firmware-dir", firmware.path(), "--quiet"}) {}
  TemporaryDirectory scratch;
  TemporaryDirectory firmware;
  SimulatorProcess simulator;
};

// A hosts file as Windows tools save it (a UTF-8 mark, CR LF) and hosts
// piped in on standard input reach their targets; UTF-16 is refused with 2
// in words that say what to do.
TEST(FleetHostsFile, ReadsWindowsFilesAndStandardInput) {
  OneTarget target(kHostsFileHost);
  ASSERT_TRUE(target.simulator.started()) << target.simulator.output();
  const TemporaryDirectory& scratch = target.scratch;
  writeFile(scratch.file("marked"),
            "\xEF\xBB\xBF" + kHostsFileHost + "\r\n" + kHostsFileHost + "\r\n");
  writeFile(scratch.file("piped"), "# from a pipe\n" + kHostsFileHost + "\n");
  std::string wide = "\xFF\xFE";
  for (char c : kHostsFileHost + "\r\n") {
    wide += std::string{c, '\0'};
  }
  writeFile(scratch.file("wide"), wide);
  struct Case {
    std::string hosts;
    std::string shellSetup;
    int exitCode;
    std::string expected;  // on stdout for success, else on stderr
  };
  const Case cases[] = {
      {scratch.file("marked"), "", 0, "2 of 2 targets succeeded"},
      {"-", "exec <" + scratch.file("piped"), 0, "1 of 1 targets succeeded"},
      {scratch.file("wide"), "", 2, "the hosts file is UTF-16; save it as UTF-8\n"},
      {"-", "exec <" + scratch.file("wide"), 2, "the hosts file is UTF-16; save it as UTF-8\n"},
      {"-", "exec </dev/null", 2, "--hosts - names no host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts + " " + c.shellSetup);
    ToolStart start;
    start.shellSetup = c.shellSetup;
    ToolRun run = runTool({"--hosts", c.hosts, "supports", "0"}, scratch, start);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string& told = c.exitCode == 0 ? run.out : run.err;
    EXPECT_NE(told.find(c.expected), std::string::npos) << told;
  }
}

// Output that cannot be written (a full disk, a closed stdout) fails the
// command with 1 and says why, alone, with many targets, and for the help
// and the version.
TEST(ToolOutput, OutputThatCannotBeWrittenFailsTheCommand) {
  OneTarget target(kAloneHost);
  ASSERT_TRUE(target.simulator.started()) << target.simulator.output();
  const TemporaryDirectory& scratch = target.scratch;
  struct Case {
    const char* shellSetup;
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Case cases[] = {
      {"exec >/dev/full", {"--host", kAloneHost, "get", "3", "17"}, "No space left on device"},
      {"exec >&-", {"--host", kAloneHost, "get", "3", "17"}, "Bad file descriptor"},
      {"exec >/dev/full", {"--host", kAloneHost, "--json", "set", "3", "17", "1"}, "No space"},
      {"exec >/dev/full",
       {"--host", kAloneHost, "--host", kAloneHost, "supports", "0"},
       "No space"},
      // Each target's object is flushed as it ends, so the reason is kept
      // from the write that failed, not looked for after the last one.
      {"exec >/dev/full",
       {"--json", "--host", kAloneHost, "--host", kAloneHost, "supports", "0"},
       "No space"},
      {"exec >/dev/full", {"--help"}, "No space"},
      {"exec >&-", {"--version"}, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shellSetup) + " " + c.arguments.back());
    ToolStart start;
    start.shellSetup = c.shellSetup;
    ToolRun run = runTool(c.arguments, scratch, start);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("dmtevbus: cannot write the output: " + std::string(c.reason)),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace dmtevbus::cli::test
