// The simulator's web server: the resources' replies, the configuration
// values and their flag, firmware downloads, and refusals as error
// documents.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/json/json_document.h"
#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/firmware_words.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::JsonDocument;
using dmtevbus::testing::parseJson;
using dmtevbus::testing::readFile;
using dmtevbus::testing::SimulatorProcess;
using dmtevbus::testing::TemporaryDirectory;

// One loopback address for each test, so the three tests' simulators listen apart from one
// another.
const std::string kValuesAddress = "127.0.3.10";
const std::string kRefusalAddress = "127.0.3.11";
const std::string kFirmwareAddress = "127.0.3.12";

// Every path that get and put send starts with this prefix, so the paths in the tables leave it
// out.
const std::string kPrefix = "/kinoVectorTEV/v1/";
// The exact opening of every error document, spaces and line breaks included; expectErrorDocument
// compares byte for byte, so any change to the server's JSON layout fails every refusal case.
const std::string kMarker = "{\n   \"kdx_obj_type\": \"kdx_error\"";

// Status and body of one exchange; a default Reply stands for a request that got no response, and
// no expectation in these tests accepts it.
struct Reply {
  int status = 0;  // 0: no reply at all
  std::string body;
};

// One request over a fresh connection, as a client that keeps nothing.
Reply request(const std::string& address, uint16_t port, const std::string& method,
              const std::string& path, const std::string& body = "") {
  httplib::Client client(address, port);
  // Any method other than GET goes out as a PUT with the body typed application/json, even when
  // the body is empty.
  httplib::Result result = method == "GET" ? client.Get(path.c_str())
                                           : client.Put(path.c_str(), body, "application/json");
  // A connection or transport failure gives an empty result; it becomes status 0 instead of an
  // exception, so the caller's status check reports it.
  if (!result) {
    return {};
  }
  return {result->status, result->body};
}

class WebServer : public ::testing::Test {
 protected:
  // Must run before get or put, which use address_ and simulator_; the simulator gets two slots
  // and the fixture's temporary directory as its firmware folder, and a failed start prints the
  // process output.
  void start(const std::string& address, std::vector<std::string> extra = {}) {
    address_ = address;
    std::vector<std::string> arguments{"--address", address,          "--slots",
                                       "2",         "--firmware-dir", firmware_.path()};
    // Extra arguments come after the fixed ones.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    simulator_ = std::make_unique<SimulatorProcess>(arguments);
    ASSERT_TRUE(simulator_->started()) << simulator_->output();
  }
  Reply get(const std::string& path) {
    // The port is the one the running simulator reports, so start must have succeeded first.
    return request(address_, simulator_->webPort(), "GET", kPrefix + path);
  }
  Reply put(const std::string& path, const std::string& body) {
    return request(address_, simulator_->webPort(), "PUT", kPrefix + path, body);
  }

  // The simulator writes slot-N.bin here. Because it is declared before simulator_, it is
  // destroyed after the process object.
  TemporaryDirectory firmware_;
  std::string address_;
  std::unique_ptr<SimulatorProcess> simulator_;
};

TEST_F(WebServer, ValuesKeepAPersistentAndAWorkingLayer) {
  start(kValuesAddress);
  // flag true: the persistent value; false: the working value. A persistent
  // write sets both, a working write only the working one.
  struct Step {
    const char* method;
    std::string address;  // first/second
    bool flag;
    std::string value;  // written, or expected
  };
  // The order matters, since each GET expects what the writes before it left: a working PUT of 5
  // leaves the persistent value at 0, a persistent PUT of 7 makes both 7, then a working PUT of 9
  // gives working 9 and persistent 7.
  const Step steps[] = {
      {"GET", "3/17", false, "0"},
      {"GET", "3/17", true, "0"},
      {"PUT", "3/17", false, "5"},
      {"GET", "3/17", false, "5"},
      {"GET", "3/17", true, "0"},
      {"PUT", "3/17", true, "7"},
      {"GET", "3/17", false, "7"},
      {"GET", "3/17", true, "7"},
      {"PUT", "3/17", false, "9"},
      {"GET", "3/17", true, "7"},
      {"GET", "3/17", false, "9"},
      // Neighbours and the ends of both ranges are values of their own.
      {"GET", "3/18", false, "0"},
      {"GET", "17/3", false, "0"},
      {"PUT", "4294967295/4294967295", true, "4294967295"},
      {"GET", "4294967295/4294967295", false, "4294967295"},
      {"PUT", "0/0", false, "0"},
      {"GET", "0/0", false, "0"},
  };
  for (const Step& step : steps) {
    // For example, the first step asks for ConfigurationData/3/17/false.
    std::string path = "ConfigurationData/" + step.address + "/" + (step.flag ? "true" : "false");
    SCOPED_TRACE(std::string(step.method) + " " + path + " " + step.value);
    // A write must answer 200 with an empty body.
    if (std::string(step.method) == "PUT") {
      Reply reply = put(path, step.value);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "");
    } else {
      Reply reply = get(path);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, step.value);  // a bare JSON number
    }
  }
}

// The reply is an error document with the code: the marker first, then
// the code and a message.
void expectErrorDocument(const Reply& reply, int status, int code) {
  // rfind with start position 0 can only match at the beginning, so it is a starts-with check; for
  // code -40401 the body must begin with the marker, then the code line, then the opening quote of
  // the message.
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.body.rfind(
                kMarker + ",\n   \"code\": " + std::to_string(code) + ",\n   \"message\": \"", 0),
            0u)
      << reply.body;
  // The body must also parse as a JSON object whose message is a non-empty string; a failed ASSERT
  // here ends only this helper.
  JsonDocument document = parseJson(reply.body);
  ASSERT_TRUE(cJSON_IsObject(document.get())) << reply.body;
  const char* message = cJSON_GetStringValue(cJSON_GetObjectItem(document.get(), "message"));
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::string(message), "");
  // The closing brace is the last byte, so nothing trails the document.
  EXPECT_EQ(reply.body.back(), '}');
}

TEST_F(WebServer, RefusesWithErrorDocuments) {
  start(kRefusalAddress);
  // A code of 0 marks a case that must succeed, and only its status is checked.
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    int code;
  };
  // In order: the firmware cases depend on the downloads before them.
  const Case cases[] = {
      {"GET", "Nothing/1", "", 404, -40401},
      {"GET", "ConfigurationData/1/2", "", 404, -40401},
      {"PUT", "firmware/StartDownload/1", "1", 404, -40401},
      {"GET", "ConfigurationData/x/2/true", "", 400, -40001},
      {"GET", "ConfigurationData/1/-2/true", "", 400, -40001},
      {"GET", "ConfigurationData/4294967296/2/true", "", 400, -40001},
      {"GET", "ConfigurationData/1/2/yes", "", 400, -40001},
      {"GET", "ConfigurationData//2/true", "", 400, -40001},
      // A request line longer than the web server reads.
      {"GET", "ConfigurationData/1/2/" + std::string(20000, 'x'), "", 414, -41401},
      {"PUT", "ConfigurationData/1/2/true", "", 400, -40002},
      {"PUT", "ConfigurationData/1/2/true", "-1", 400, -40002},
      {"PUT", "ConfigurationData/1/2/true", "4294967296", 400, -40002},
      {"PUT", "ConfigurationData/1/2/true", "1.5", 400, -40002},
      {"PUT", "ConfigurationData/1/2/true", "[1]", 400, -40002},
      {"PUT", "ConfigurationData/1/2/true", "1 2", 400, -40002},
      {"PUT", "ConfigurationData/1/2/true", "\"1\"", 400, -40002},
      {"GET", "firmware/StartDownload/2", "", 404, -40402},
      {"PUT", "firmware/Write/2/1", "[1]", 404, -40402},
      {"GET", "firmware/StopDownload/2", "", 404, -40402},
      {"PUT", "firmware/Write/1/1", "[1]", 409, -40901},
      {"GET", "firmware/StopDownload/1", "", 409, -40901},
      {"GET", "firmware/StartDownload/1", "", 200, 0},
      {"PUT", "firmware/Write/1/3", "[1, 2]", 400, -40003},
      {"PUT", "firmware/Write/1/1", "[1, 2]", 400, -40003},
      {"PUT", "firmware/Write/1/0", "[1]", 400, -40003},
      {"PUT", "firmware/Write/1/1", "[2147483648]", 400, -40002},
      {"PUT", "firmware/Write/1/1", "[-2147483649]", 400, -40002},
      {"PUT", "firmware/Write/1/1", "[0.5]", 400, -40002},
      {"PUT", "firmware/Write/1/1", "{}", 400, -40002},
      {"PUT", "firmware/Write/1/x", "[1]", 400, -40001},
  };
  // Before StartDownload/1, Write and StopDownload on slot 1 get 409; afterwards, a Write whose
  // count differs from its array's length gets 400 with -40003. A word outside the int32 range,
  // such as 2147483648, gets -40002.
  for (const Case& c : cases) {
    // The path is cut to 80 characters so that the 20000-character case does not flood the trace.
    SCOPED_TRACE(std::string(c.method) + " " + c.path.substr(0, 80) + " " + c.body);
    Reply reply = std::string(c.method) == "GET" ? get(c.path) : put(c.path, c.body);
    if (c.code == 0) {
      EXPECT_EQ(reply.status, c.status);
    } else {
      expectErrorDocument(reply, c.status, c.code);
    }
  }
  // The refused values were not written, and the refused blocks left the
  // download as it was: it stores nothing but its one good block.
  EXPECT_EQ(get("ConfigurationData/1/2/true").body, "0");
  // [-1] is the one accepted block, and as a 32-bit word it is the four 0xFF bytes the stored file
  // must hold.
  EXPECT_EQ(put("firmware/Write/1/1", "[-1]").status, 200);
  EXPECT_EQ(get("firmware/StopDownload/1").body, "true");
  // The stop wrote the slot file, so it holds only the accepted block and none of the refused
  // ones.
  EXPECT_EQ(readFile(firmware_.file("slot-1.bin")), std::string(4, '\xFF'));
  // Each refusal is logged with its code.
  EXPECT_TRUE(simulator_->waitForOutput(
      "PUT \"/kinoVectorTEV/v1/firmware/Write/1/3\" 400 114 bytes code -40003"))
      << simulator_->output();
}

TEST_F(WebServer, DownloadsArriveByteExactWithTheirCrcLogged) {
  start(kFirmwareAddress);
  // With --slots 2, only addresses 0 and 1 take firmware; 2 and the largest 32-bit address do not.
  EXPECT_EQ(get("firmware/SupportsDownload/0").body, "true");
  EXPECT_EQ(get("firmware/SupportsDownload/1").body, "true");
  EXPECT_EQ(get("firmware/SupportsDownload/2").body, "false");
  EXPECT_EQ(get("firmware/SupportsDownload/4294967295").body, "false");

  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> blocks;
  };
  // Empty blocks are sent with a count of 0 and add no bytes; with no blocks at all, the stop
  // still writes an empty file.
  const Case cases[] = {
      {"signed corners", {{0, -1, INT32_MIN, INT32_MAX}, {0x01020304, -19088744}, {-128}}},
      {"empty blocks", {{}, {5}, {}}},
      {"no blocks", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts slot 1 again, so every stop rewrites slot-1.bin with only that case's
    // words.
    Reply started = get("firmware/StartDownload/1");
    ASSERT_EQ(started.status, 200);
    ASSERT_EQ(started.body, "true");
    // All the blocks' words in the order they were sent, which is the image the file must hold.
    std::vector<int32_t> words;
    for (const auto& block : c.blocks) {
      // The number in the path is the block's word count, and it must equal the number of words in
      // the body.
      Reply written = put("firmware/Write/1/" + std::to_string(block.size()), wordArray(block));
      ASSERT_EQ(written.status, 200) << written.body;
      EXPECT_EQ(written.body, "");
      words.insert(words.end(), block.begin(), block.end());
    }
    Reply stopped = get("firmware/StopDownload/1");
    ASSERT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, "true");

    // The expected file is the words in the byte form littleEndian gives them, and the log line
    // must state its size and CRC-32.
    std::string image = littleEndian(words);
    EXPECT_EQ(readFile(firmware_.file("slot-1.bin")), image);
    EXPECT_TRUE(simulator_->waitForOutput(firmware_.file("slot-1.bin") + ": " +
                                          std::to_string(image.size()) + " bytes, CRC-32 " +
                                          crcText(image)))
        << simulator_->output();
  }

  // A second start drops what the first one received.
  ASSERT_EQ(get("firmware/StartDownload/0").status, 200);
  ASSERT_EQ(put("firmware/Write/0/1", "[1]").status, 200);
  ASSERT_EQ(get("firmware/StartDownload/0").status, 200);
  ASSERT_EQ(put("firmware/Write/0/1", "[2]").status, 200);
  ASSERT_EQ(get("firmware/StopDownload/0").status, 200);
  // Only the word written after the second start remains.
  EXPECT_EQ(readFile(firmware_.file("slot-0.bin")), littleEndian({2}));
  // After the stop, the slot takes no more blocks until the next start.
  expectErrorDocument(put("firmware/Write/0/1", "[3]"), 409, -40901);
}

}  // namespace
}  // namespace dmtevbus::simulator::test
