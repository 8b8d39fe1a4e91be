// Starting and stopping the simulator: bad command lines, a taken locator
// port, the stop signals, and the state file across a restart.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/simulator/control_client.h"
#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/raw_connection.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::ControlClient;
using dmtevbus::testing::JsonDocument;
using dmtevbus::testing::numberAt;
using dmtevbus::testing::readFile;
using dmtevbus::testing::readJsonFile;
using dmtevbus::testing::SimulatorProcess;
using dmtevbus::testing::TemporaryDirectory;
using dmtevbus::testing::textAt;
using dmtevbus::testing::writeFile;

// Each test has its own loopback address because the locator port is fixed at 3580. Simulators
// from different tests then never compete for one address and port.
const std::string kSignalAddress = "127.0.3.27";
const std::string kTakenAddress = "127.0.3.21";
const std::string kStateAddress = "127.0.3.22";
const std::string kSeedAddress = "127.0.3.23";
const std::string kUnwritableStateAddress = "127.0.3.24";
const std::string kQuietAddress = "127.0.3.25";
const std::string kEmptyStateAddress = "127.0.3.28";
const std::string kLinkedStateAddress = "127.0.3.29";
const std::string kReadyAddress = "127.0.3.90";
const std::string kReadyTakenAddress = "127.0.3.91";
const std::string kReadyUnwritableAddress = "127.0.3.92";
const std::string kStaleReadyAddress = "127.0.3.93";
// Bad command lines end before they listen; the address is given anyway so
// that a simulator that wrongly starts does not take 127.0.0.1.
const std::string kBadOptionsAddress = "127.0.3.26";

// Value 3/17. The "true" suffix reaches the persistent layer, which the state file keeps, and
// "false" reaches the working layer, as the restart tests below show.
const std::string kValuePath = "/kinoVectorTEV/v1/ConfigurationData/3/17/";

// Each case starts a simulator with the case's arguments. It must refuse to start, exit with 2,
// and print the explanation somewhere in its output.
TEST(Lifecycle, BadCommandLinesEndWithTwoAndSayWhy) {
  TemporaryDirectory scratch;
  writeFile(scratch.file("not-json.json"), "{");
  writeFile(scratch.file("bad-entry.json"),
            R"({"values": [{"first": 1, "second": -2, "value": 3}]})");
  writeFile(scratch.file("bad-scenario.json"),
            R"({"faults": [{"match": {"kind": "stop"}, "behaviour": {"type": "refuse"}}]})");
  writeFile(scratch.file("unknown-field.json"), R"({"values": [], "value": []})");
  writeFile(scratch.file("entry-field.json"),
            R"({"values": [{"first": 1, "second": 2, "value": 3, "persistent": true}]})");
  writeFile(scratch.file("twice.json"), R"({"values": [{"first": 1, "second": 2, "value": 3},
                                                      {"first": 1, "second": 2, "value": 4}]})");
  writeFile(scratch.file("key-twice.json"),
            R"({"values": [{"first": 1, "second": 2, "value": 3, "value": 4}]})");
  writeFile(scratch.file("array.json"), "[]");
  // ASSERT ends the test if the FIFO cannot be made. The FIFO case would otherwise test a missing
  // file instead of a non-regular one.
  ASSERT_EQ(mkfifo(scratch.file("fifo").c_str(), 0600), 0);
  // A space and a trailing newline, so the file's token fails the visible-ASCII rule just as "a b"
  // does on the command line.
  writeFile(scratch.file("token"), "two words\n");
  writeFile(scratch.file("bad-trigger.json"),
            R"({"faults": [{"match": {"kind": "stop"}, "behaviour": {"type": "hold", "ms": 5},
                             "trigger": {"type": "next", "count": 0}}]})");
  struct Case {
    std::vector<std::string> arguments;
    std::string explanation;
  };
  // Explanations are matched as substrings. A bare option name such as "--port" only checks that
  // the refusal names the option, while the longer ones pin the whole reason.
  const Case cases[] = {
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port", "http"}, "--port"},
      {{"--port", "0x10"}, "'0x10' is not a decimal number"},
      {{"--slots", "1e3"}, "'1e3' is not a decimal number"},
      {{"--https-port", "0"}, "--https-port"},
      {{"--slots", "-1"}, "--slots"},
      {{"--address", "localhost"}, "--address"},
      {{"--address", "127.0.3.256"}, "--address"},
      // Not an address in use (3): the text is no address.
      {{"--address", "127.0.30.02"}, "'127.0.30.02' is not a dotted IPv4 address"},
      {{"--address", "127.0.3"}, "is not a dotted IPv4 address"},
      // Only a regular file keeps the values; nothing else is replaced or
      // waited on.
      {{"--state", scratch.path()}, "is not a regular file"},
      {{"--state", scratch.file("fifo")}, "is not a regular file"},
      {{"--state", "/dev/null"}, "the state file /dev/null is not a regular file"},
      {{"--control-token", ""}, "the token must be 1 to 1024 characters"},
      {{"--control-token", "a b"}, "visible ASCII"},
      {{"--control-token-file", scratch.file("token")}, "visible ASCII"},
      {{"--control-token-file", scratch.file("missing")}, "--control-token-file"},
      {{"--control-token", "t", "--control-token-file", scratch.file("token")}, "excludes"},
      {{"--firmware-dir", scratch.file("missing")}, "--firmware-dir"},
      {{"--state", scratch.file("not-json.json")}, "is not JSON"},
      {{"--state", scratch.file("bad-entry.json")}, "values[0]"},
      // The state file is as strict as the scenario file.
      {{"--state", scratch.file("unknown-field.json")}, "has an unknown field value"},
      {{"--state", scratch.file("entry-field.json")}, "has an unknown field values[0].persistent"},
      {{"--state", scratch.file("twice.json")},
       "has the address 1/2 twice: values[0] and values[1]"},
      {{"--state", scratch.file("key-twice.json")}, "has the field values[0].value twice"},
      {{"--state", scratch.file("array.json")}, "is not a JSON object with a \"values\" array"},
      {{"--scenario", scratch.file("array.json")},
       "the scenario file " + scratch.file("array.json") +
           ": must be a JSON object: {\"faults\": [...]}"},
      {{"--control-port", "65536"}, "--control-port"},
      {{"--scenario", scratch.file("missing.json")}, "--scenario"},
      {{"--scenario", scratch.file("not-json.json")},
       "the scenario file " + scratch.file("not-json.json") + ": is not JSON"},
      {{"--scenario", scratch.file("bad-scenario.json")},
       "faults[0].behaviour.type: refuse applies to the locator only"},
      {{"--scenario", scratch.file("bad-trigger.json")},
       "faults[0].trigger.count: must be a whole number from 1 to 4294967295"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"extra"}, "extra"},
      {{"--ready-file", scratch.file("missing-dir/ready.json")},
       "the folder of " + scratch.file("missing-dir/ready.json") + " does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explanation);
    // The fixed address comes first so that every case, even one that wrongly starts, listens only
    // on its own address.
    std::vector<std::string> arguments{"--address", kBadOptionsAddress};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SimulatorProcess simulator(arguments);
    EXPECT_FALSE(simulator.started());
    // 2 is the exit code for a refused command line, distinct from 3 (a taken port) and 1 (an
    // unwritable ready file) in the tests below.
    EXPECT_EQ(simulator.waitForExit(), 2);
    EXPECT_NE(simulator.output().find(c.explanation), std::string::npos) << simulator.output();
  }
}

TEST(Lifecycle, HelpEndsWithZero) {
  SimulatorProcess simulator({"--help"});
  EXPECT_EQ(simulator.waitForExit(), 0);
  EXPECT_NE(simulator.output().find("--firmware-dir"), std::string::npos);
}

TEST(Lifecycle, VersionPrintsTheProjectsVersion) {
  SimulatorProcess simulator({"--version"});
  EXPECT_EQ(simulator.waitForExit(), 0);
  // DMTEVBUS_VERSION comes from the build, so the expected line follows whatever version the
  // project is built with.
  EXPECT_EQ(simulator.output(), std::string("dmtevbus-target ") + DMTEVBUS_VERSION + "\n");
}

// The second simulator cannot bind the locator port the first one holds. It must exit with 3 and
// name both the address and the port.
TEST(Lifecycle, ATakenLocatorPortEndsWithThree) {
  SimulatorProcess first(std::vector<std::string>{"--address", kTakenAddress});
  ASSERT_TRUE(first.started()) << first.output();
  SimulatorProcess second(std::vector<std::string>{"--address", kTakenAddress});
  EXPECT_FALSE(second.started());
  EXPECT_EQ(second.waitForExit(), 3);
  EXPECT_NE(second.output().find(kTakenAddress + ":3580"), std::string::npos) << second.output();
  EXPECT_NE(second.output().find("in use"), std::string::npos) << second.output();
}

TEST(Lifecycle, StopSignalsEndWithZero) {
  // A fresh simulator for each signal, since stop() ends the process.
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    SimulatorProcess simulator(std::vector<std::string>{"--address", kSignalAddress});
    ASSERT_TRUE(simulator.started()) << simulator.output();
    EXPECT_EQ(simulator.stop(signalNumber), 0) << simulator.output();
    EXPECT_NE(simulator.output().find("stopped by"), std::string::npos);
  }
}

// The events inotify saw, by name, as their masks or'ed together.
std::vector<std::pair<std::string, uint32_t>> watchedEvents(int watch) {
  std::vector<std::pair<std::string, uint32_t>> events;
  // alignas lets the bytes be read as inotify_event records in place. One read can return many
  // events.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // The watch was opened with IN_NONBLOCK, so once the queue is empty read fails instead of
    // waiting, and that ends the loop.
    ssize_t got = read(watch, buffer, sizeof buffer);
    if (got <= 0) {
      return events;
    }
    // Each record is read out as its own pair, so a name can appear several times.
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // len is 0 for an event about the watched folder itself, which has no name.
      events.emplace_back(event->len > 0 ? event->name : "", event->mask);
      // Each record is the fixed header followed by len bytes of name, which may include padding,
      // so this steps to the next record.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Two cases: without the control server, and with the control port set to 0 so the system picks
// one, which only the ready file can report.
TEST(Lifecycle, TheReadyFileTellsWhereEveryServerListensOnceItDoes) {
  struct Case {
    std::vector<std::string> arguments;
    bool control;
  };
  const Case cases[] = {
      {{}, false},
      {{"--control-port", "0", "--https-port", "8443"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    TemporaryDirectory scratch;
    const std::string path = scratch.file("ready.json");
    // The watch is set before the simulator starts, so every event on the ready file is queued.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, scratch.path().c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    std::vector<std::string> arguments{"--address", kReadyAddress, "--ready-file", path};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SimulatorProcess simulator(arguments);
    ASSERT_TRUE(simulator.started()) << simulator.output();

    JsonDocument ready = readJsonFile(path);
    ASSERT_TRUE(ready) << readFile(path);
    // Six fields: address, the three ports, the control port and the pid. Servers that are not
    // running are given as null rather than left out.
    EXPECT_EQ(cJSON_GetArraySize(ready.get()), 6);
    EXPECT_EQ(textAt(ready.get(), "address"), kReadyAddress);
    EXPECT_EQ(numberAt(ready.get(), "locator_port"), 3580);
    EXPECT_EQ(numberAt(ready.get(), "pid"), simulator.pid());
    // Every server takes connections as soon as the file is there.
    const auto webPort = static_cast<uint16_t>(numberAt(ready.get(), "web_port"));
    // The file is read before any request is made. A reply here shows the web server was already
    // listening when the file appeared.
    auto reply = httplib::Client(kReadyAddress, webPort).Get((kValuePath + "true").c_str());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(RawConnection(kReadyAddress, 3580).connected());
    if (c.control) {
      EXPECT_EQ(numberAt(ready.get(), "https_port"), 8443);
      ControlClient control(kReadyAddress,
                            static_cast<uint16_t>(numberAt(ready.get(), "control_port")));
      JsonDocument told = control.get("/api/simulator").json();
      ASSERT_TRUE(told);
      EXPECT_EQ(numberAt(told.get(), "web_port"), webPort);
    } else {
      EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(ready.get(), "https_port")));
      EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(ready.get(), "control_port")));
    }

    // Renamed into place whole: never created, written or closed under its
    // own name, and no temporary file left beside it.
    for (const auto& [name, mask] : watchedEvents(watch)) {
      if (name == "ready.json") {
        // Only IN_MOVED_TO means the file was written under another name and renamed in. Writing
        // it directly would add IN_CREATE, IN_MODIFY or IN_CLOSE_WRITE.
        EXPECT_EQ(mask, uint32_t{IN_MOVED_TO});
      }
    }
    close(watch);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
      names.push_back(entry.path().filename().string());
    }
    // The ready file must be the only entry, so no temporary file from the rename is left behind.
    EXPECT_EQ(names, std::vector<std::string>{"ready.json"});
  }
}

// A ready file from an earlier run tells nothing of this one: the fixture
// waits for the new simulator's own.
TEST(Lifecycle, AStaleReadyFileIsNotTakenForTheNewOne) {
  TemporaryDirectory scratch;
  const std::string path = scratch.file("ready.json");
  // pid 1 and web port 1 cannot belong to the new simulator. Reading them back would make the pid
  // check below fail.
  writeFile(path, "{\"address\": \"" + kStaleReadyAddress +
                      "\", \"locator_port\": 3580, \"web_port\": 1, \"https_port\": null, "
                      "\"control_port\": null, \"pid\": 1}");
  SimulatorProcess simulator(
      std::vector<std::string>{"--address", kStaleReadyAddress, "--ready-file", path});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  JsonDocument ready = readJsonFile(path);
  ASSERT_TRUE(ready) << readFile(path);
  EXPECT_EQ(numberAt(ready.get(), "pid"), simulator.pid());
  auto reply =
      httplib::Client(kStaleReadyAddress, simulator.webPort()).Get((kValuePath + "true").c_str());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(Lifecycle, ASimulatorThatCannotListenWritesNoReadyFile) {
  SimulatorProcess first(std::vector<std::string>{"--address", kReadyTakenAddress});
  ASSERT_TRUE(first.started()) << first.output();
  TemporaryDirectory scratch;
  SimulatorProcess second(
      std::vector<std::string>{"--address", kReadyTakenAddress, "--ready-file", scratch.file("r")});
  // The locator port is taken, so it exits with 3 before it is ready and must leave no ready file
  // behind.
  EXPECT_EQ(second.waitForExit(), 3);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("r")));
}

TEST(Lifecycle, AReadyFileThatCannotBeWrittenEndsTheSimulatorWithOne) {
  TemporaryDirectory scratch;
  // A folder in the ready file's place: the rename over it fails.
  std::filesystem::create_directory(scratch.file("ready"));
  SimulatorProcess simulator(std::vector<std::string>{"--address", kReadyUnwritableAddress,
                                                      "--ready-file", scratch.file("ready")});
  EXPECT_FALSE(simulator.started());
  EXPECT_EQ(simulator.waitForExit(), 1);
  EXPECT_NE(simulator.output().find(scratch.file("ready")), std::string::npos)
      << simulator.output();
}

// A simulator on its address and a client for its web server.
class Target {
 public:
  // withAddress puts "--address" in front of the caller's arguments before the process starts.
  Target(const std::string& address, std::vector<std::string> arguments)
      : address_(address), process_(withAddress(address, std::move(arguments))) {}
  bool started() const { return process_.started(); }
  std::string output() const { return process_.output(); }

  std::string get(const std::string& path) {
    auto result = client().Get(path.c_str());
    // Status and body are joined with a space, such as "200 42", so one comparison checks both.
    // "no reply" marks a failed connection.
    return result ? std::to_string(result->status) + " " + result->body : "no reply";
  }
  int put(const std::string& path, const std::string& body) {
    auto result = client().Put(path.c_str(), body, "application/json");
    // 0 marks a request that got no reply, since no HTTP status is 0.
    return result ? result->status : 0;
  }

 private:
  static std::vector<std::string> withAddress(const std::string& address,
                                              std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--address", address});
    return arguments;
  }
  // A new client for each request, on the web port the process reports.
  httplib::Client client() { return httplib::Client(address_, process_.webPort()); }

  std::string address_;
  SimulatorProcess process_;
};

TEST(Lifecycle, PersistentValuesSurviveARestartThroughTheStateFile) {
  TemporaryDirectory scratch;
  const std::string state = scratch.file("state.json");
  {
    // The block's end destroys the first Target. The test relies on that ending its simulator,
    // since the second simulator binds the same address.
    Target target(kStateAddress, {"--state", state});
    ASSERT_TRUE(target.started()) << target.output();
    ASSERT_EQ(target.put(kValuePath + "true", "42"), 200);
    ASSERT_EQ(target.put(kValuePath + "false", "5"), 200);
    // Written only to the working layer of 3/18, so it must be gone after the restart.
    ASSERT_EQ(target.put("/kinoVectorTEV/v1/ConfigurationData/3/18/false", "6"), 200);
  }
  // Written in place of the old one: no temporary file is left beside it.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    files.push_back(entry.path().filename().string());
  }
  // The state file must be the only entry, so no temporary file from writing it is left behind.
  EXPECT_EQ(files, std::vector<std::string>{"state.json"});
  Target target(kStateAddress, {"--state", state});
  ASSERT_TRUE(target.started()) << target.output();
  // The working values start from the persistent ones; a value only ever
  // written to the working layer is gone.
  EXPECT_EQ(target.get(kValuePath + "true"), "200 42");
  EXPECT_EQ(target.get(kValuePath + "false"), "200 42");
  // Trace: the persistent 42 seeds both layers of 3/17, replacing the working 5. 3/18 had no
  // persistent value and reads as 0.
  EXPECT_EQ(target.get("/kinoVectorTEV/v1/ConfigurationData/3/18/false"), "200 0");
}

// A state file reached through a link is kept through it: the link stays,
// and the file it names is rewritten.
TEST(Lifecycle, AStateFileBehindALinkIsWrittenThroughIt) {
  TemporaryDirectory scratch;
  std::filesystem::create_directory(scratch.file("real"));
  const std::string target = scratch.file("real/state.json");
  const std::string link = scratch.file("state.json");
  writeFile(target, R"({"values": [{"first": 3, "second": 17, "value": 1}]})");
  // The link's target is relative, so it resolves against the link's own folder to
  // real/state.json.
  std::filesystem::create_symlink("real/state.json", link);
  {
    Target simulator(kLinkedStateAddress, {"--state", link});
    ASSERT_TRUE(simulator.started()) << simulator.output();
    EXPECT_EQ(simulator.get(kValuePath + "true"), "200 1");
    ASSERT_EQ(simulator.put(kValuePath + "true", "42"), 200);
  }
  // The link must still be a link, so the new contents were written into the file it names.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(dmtevbus::testing::readFile(target).find("42"), std::string::npos);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file("real")),
                          std::filesystem::directory_iterator()),
            1);
  // A restart through the same link reads the written 42, so the file behind the link holds the
  // value.
  Target simulator(kLinkedStateAddress, {"--state", link});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  EXPECT_EQ(simulator.get(kValuePath + "true"), "200 42");
}

TEST(Lifecycle, AStateFileSeedsTheValues) {
  TemporaryDirectory scratch;
  const std::string state = scratch.file("seed.json");
  // 4294967295, the largest 32-bit value, must be taken whole. It seeds the working layer too,
  // which is why the "false" read below returns it.
  writeFile(state, R"({"values": [{"first": 3, "second": 17, "value": 4294967295},
                                  {"first": 0, "second": 0, "value": 1}]})");
  Target target(kSeedAddress, {"--state", state});
  ASSERT_TRUE(target.started()) << target.output();
  EXPECT_EQ(target.get(kValuePath + "true"), "200 4294967295");
  EXPECT_EQ(target.get(kValuePath + "false"), "200 4294967295");
  EXPECT_EQ(target.get("/kinoVectorTEV/v1/ConfigurationData/0/0/true"), "200 1");
}

TEST(Lifecycle, AnEmptyStateFileCountsAsEmptyLikeAMissingOne) {
  // An empty text and a whitespace-only text must both start with all values at 0. A persistent
  // write must then replace the file with readable content.
  for (const char* text : {"", " \n"}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    TemporaryDirectory scratch;
    const std::string state = scratch.file("empty.json");
    writeFile(state, text);
    {
      Target target(kEmptyStateAddress, {"--state", state});
      ASSERT_TRUE(target.started()) << target.output();
      EXPECT_EQ(target.get(kValuePath + "true"), "200 0");
      ASSERT_EQ(target.put(kValuePath + "true", "42"), 200);
    }
    Target target(kEmptyStateAddress, {"--state", state});
    ASSERT_TRUE(target.started()) << target.output();
    EXPECT_EQ(target.get(kValuePath + "true"), "200 42");
  }
}

TEST(Lifecycle, AStateFileThatCannotBeWrittenRefusesThePersistentWrite) {
  TemporaryDirectory scratch;
  // The folder does not exist, yet the simulator starts. Only a persistent write, which needs the
  // file, is refused.
  Target target(kUnwritableStateAddress, {"--state", scratch.file("missing-dir/state.json")});
  ASSERT_TRUE(target.started()) << target.output();
  EXPECT_EQ(target.put(kValuePath + "true", "42"), 500);
  // The refused write changed neither layer, so both still read 0.
  EXPECT_EQ(target.get(kValuePath + "true"), "200 0");
  EXPECT_EQ(target.get(kValuePath + "false"), "200 0");
  // The working layer needs no file.
  EXPECT_EQ(target.put(kValuePath + "false", "7"), 200);
  EXPECT_EQ(target.get(kValuePath + "false"), "200 7");
}

TEST(Lifecycle, QuietLogsNoRequests) {
  SimulatorProcess simulator(std::vector<std::string>{"--address", kQuietAddress, "--quiet"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  httplib::Client client(kQuietAddress, simulator.webPort());
  auto reply = client.Get((kValuePath + "true").c_str());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Once it has ended, everything it would have logged is in.
  EXPECT_EQ(simulator.stop(SIGTERM), 0);
  EXPECT_EQ(simulator.output().find("ConfigurationData"), std::string::npos) << simulator.output();
}

}  // namespace
}  // namespace dmtevbus::simulator::test
