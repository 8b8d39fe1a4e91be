// Firmware downloads belong to the connection that started them: another
// client is refused meanwhile, so that two flashes of one slot never store
// a mixed image behind a success, while a lone client that pauses,
// reconnects or opens a connection per request is always served.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/firmware_words.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::readFile;
using dmtevbus::testing::SimulatorProcess;
using dmtevbus::testing::TemporaryDirectory;

const std::string kRulesAddress = "127.0.3.40";
const std::string kConcurrentAddress = "127.0.3.41";
const std::string kPausesAddress = "127.0.3.42";

const std::string kPrefix = "/kinoVectorTEV/v1/firmware/";

// A client that keeps one connection, as the library does.
std::unique_ptr<httplib::Client> keptClient(const std::string& address, uint16_t port) {
  auto client = std::make_unique<httplib::Client>(address, port);
  client->set_keep_alive(true);
  // A request's body leaves in a send of its own; without this, it waits
  // for the acknowledgement of the headers.
  client->set_tcp_nodelay(true);
  return client;
}

struct Reply {
  int status = 0;
  std::string body;
};

Reply send(httplib::Client& client, const std::string& method, const std::string& path,
           const std::string& body = "") {
  auto result = method == "GET" ? client.Get((kPrefix + path).c_str())
                                : client.Put((kPrefix + path).c_str(), body, "application/json");
  return result ? Reply{result->status, result->body} : Reply{};
}

Reply start(httplib::Client& client) {
  return send(client, "GET", "StartDownload/1");
}
Reply stop(httplib::Client& client) {
  return send(client, "GET", "StopDownload/1");
}
Reply write(httplib::Client& client, const std::vector<int32_t>& words) {
  return send(client, "PUT", "Write/1/" + std::to_string(words.size()), wordArray(words));
}

class DownloadOwnership : public ::testing::Test {
 protected:
  void startSimulator(const std::string& address) {
    address_ = address;
    simulator_ = std::make_unique<SimulatorProcess>(std::vector<std::string>{
        "--address", address, "--slots", "2", "--firmware-dir", firmware_.path()});
    ASSERT_TRUE(simulator_->started()) << simulator_->output();
  }
  std::unique_ptr<httplib::Client> client() { return keptClient(address_, simulator_->webPort()); }
  std::string image() { return readFile(firmware_.file("slot-1.bin")); }

  TemporaryDirectory firmware_;
  std::string address_;
  std::unique_ptr<SimulatorProcess> simulator_;
};

TEST_F(DownloadOwnership, AnotherConnectionIsRefusedUntilTheOwnerCloses) {
  startSimulator(kRulesAddress);
  std::map<char, std::unique_ptr<httplib::Client>> clients;
  for (char name : {'A', 'B', 'C'}) {
    clients[name] = client();
  }
  struct Step {
    char who;
    const char* what;             // start, stop, close or the word to write
    int status;                   // 0 for close
    const char* image = nullptr;  // after a stop: the words stored
  };
  const Step steps[] = {
      {'A', "start", 200},
      {'B', "start", 409},
      {'B', "9", 409},
      {'B', "stop", 409},
      {'A', "1", 200},
      // The owner may start again: what it sent so far is dropped.
      {'A', "start", 200},
      {'A', "2", 200},
      // Once the owner's connection has closed, the next one carries the
      // download on, as a client that reconnected would.
      {'A', "close", 0},
      {'B', "3", 200},
      {'C', "start", 409},
      {'B', "stop", 200, "2 3"},
      {'C', "start", 200},
      {'C', "4", 200},
      {'C', "close", 0},
      // Or starts it anew.
      {'B', "start", 200},
      {'B', "5", 200},
      {'B', "stop", 200, "5"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(1, step.who) + " " + step.what);
    std::unique_ptr<httplib::Client>& client = clients[step.who];
    const std::string what = step.what;
    if (what == "close") {
      client = keptClient(address_, simulator_->webPort());
      continue;
    }
    Reply reply = what == "start"  ? start(*client)
                  : what == "stop" ? stop(*client)
                                   : write(*client, {std::stoi(what)});
    EXPECT_EQ(reply.status, step.status) << reply.body;
    if (step.status == 409) {
      EXPECT_NE(reply.body.find("\"code\": -40902"), std::string::npos) << reply.body;
    }
    if (step.image != nullptr) {
      std::vector<int32_t> words;
      for (char c : std::string(step.image)) {
        if (c != ' ') {
          words.push_back(c - '0');
        }
      }
      EXPECT_EQ(image(), littleEndian(words));
    }
  }
}

// Whether a whole flash succeeded: start, every block and stop answered 200.
bool flash(httplib::Client& client, const std::vector<int32_t>& image, size_t blockWords) {
  if (start(client).status != 200) {
    return false;
  }
  for (size_t at = 0; at < image.size(); at += blockWords) {
    std::vector<int32_t> block(image.begin() + static_cast<long>(at),
                               image.begin() + static_cast<long>(at + blockWords));
    if (write(client, block).status != 200) {
      return false;
    }
  }
  return stop(client).status == 200;
}

TEST_F(DownloadOwnership, TwoConcurrentFlashesNeverStoreAMixedImageBehindASuccess) {
  startSimulator(kConcurrentAddress);
  const size_t kWords = 2048;
  std::vector<int32_t> images[2];
  for (int who = 0; who < 2; ++who) {
    for (size_t i = 0; i < kWords; ++i) {
      images[who].push_back(static_cast<int32_t>((who + 1) * 100000 + i));
    }
  }
  const int kRounds = 10;
  std::atomic<int> successes{0};
  std::unique_ptr<httplib::Client> clients[2] = {client(), client()};
  for (int round = 0; round < kRounds; ++round) {
    // Both begin at once, each on its own kept connection.
    std::atomic<bool> go{false};
    std::vector<std::thread> flashers;
    for (int who = 0; who < 2; ++who) {
      flashers.emplace_back([&, who] {
        while (!go) {
          std::this_thread::yield();
        }
        successes += flash(*clients[who], images[who], 32) ? 1 : 0;
      });
    }
    go = true;
    for (std::thread& flasher : flashers) {
      flasher.join();
    }
  }
  // At least one of each pair gets through.
  EXPECT_GE(successes, kRounds);
  ASSERT_EQ(simulator_->stop(SIGTERM), 0);

  // Every stored image is one of the two, and each success stored one.
  const std::set<std::string> whole = {crcText(littleEndian(images[0])),
                                       crcText(littleEndian(images[1]))};
  const std::string output = simulator_->output();
  const std::string marker = "slot-1.bin: " + std::to_string(kWords * 4) + " bytes, CRC-32 ";
  int stored = 0;
  for (size_t at = output.find("firmware 1 stored in"); at != std::string::npos;
       at = output.find("firmware 1 stored in", at + 1)) {
    size_t line = output.find('\n', at);
    std::string text = output.substr(at, line - at);
    size_t crc = text.find(marker);
    ASSERT_NE(crc, std::string::npos) << text;
    EXPECT_EQ(whole.count(text.substr(crc + marker.size())), 1u) << text;
    ++stored;
  }
  EXPECT_EQ(stored, successes);
}

TEST_F(DownloadOwnership, ALoneClientKeepsItsDownloadThroughPausesAndManyBlocks) {
  startSimulator(kPausesAddress);
  auto lone = client();
  ASSERT_EQ(start(*lone).status, 200);
  // More blocks than the Keep-Alive header's request count, and a pause
  // longer than its idle time-out.
  const int kBlocks = 10001;
  std::vector<int32_t> words;
  for (int block = 0; block < kBlocks; ++block) {
    words.push_back(block);
    ASSERT_EQ(write(*lone, {block}).status, 200) << block;
  }
  std::this_thread::sleep_for(std::chrono::seconds(6));
  words.push_back(-1);
  ASSERT_EQ(write(*lone, {-1}).status, 200);
  ASSERT_EQ(stop(*lone).status, 200);
  EXPECT_EQ(image(), littleEndian(words));
}

}  // namespace
}  // namespace dmtevbus::simulator::test
