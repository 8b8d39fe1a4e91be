// The web server's connections under clients that misbehave: slow ones
// that must not hold up the others, and bodies beyond the limit however
// they are sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/raw_connection.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::SimulatorProcess;

const std::string kSlowClientsAddress = "127.0.3.30";
const std::string kLargeBodyAddress = "127.0.3.31";

const std::string kValuePath = "/kinoVectorTEV/v1/ConfigurationData/3/17/true";

// Sends one more byte of an endless request line on each connection every
// half second, as a client on a very slow link would, until it ends.
class Trickle {
 public:
  explicit Trickle(std::vector<std::unique_ptr<RawConnection>>& connections)
      : thread_([this, &connections] {
          while (!stop_) {
            for (auto& connection : connections) {
              connection->send("x");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
          }
        }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Connections, SlowClientsHoldUpNoOtherClient) {
  SimulatorProcess simulator(std::vector<std::string>{"--address", kSlowClientsAddress});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawConnection>(kSlowClientsAddress, simulator.webPort()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /kinoVectorTEV/v1/"));
  }
  RawConnection silent(kSlowClientsAddress, simulator.webPort());
  ASSERT_TRUE(silent.send("GET /kinoVectorTEV/v1/"));
  Trickle trickle(slow);

  httplib::Client client(kSlowClientsAddress, simulator.webPort());
  // Generous: a server that serves the others first would never answer.
  client.set_read_timeout(std::chrono::seconds(20));
  auto reply = client.Get(kValuePath.c_str());
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "0");
  // Answered while the slow ones were still being served, not after them.
  for (auto& connection : slow) {
    EXPECT_TRUE(connection->stillOpen());
  }
  // A client that stops sending is dropped after the read time-out, with
  // no reply.
  EXPECT_EQ(silent.readToEnd(), "");
}

// A request whose body is sent in chunks of 64 KiB, bytes in all.
std::string chunkedRequest(const std::string& method, const std::string& path, size_t bytes) {
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: simulator\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  const size_t chunk = 64 * 1024;
  // A word array's text, so that only its size can be wrong with it.
  std::string text = "[" + std::string(chunk - 2, '0') + "]";
  for (size_t sent = 0; sent < bytes; sent += chunk) {
    request += "10000\r\n" + text + "\r\n";
  }
  return request + "0\r\n\r\n";
}

TEST(Connections, BodiesBeyondTheLimitAreRefusedHoweverTheyAreSent) {
  SimulatorProcess simulator(
      std::vector<std::string>{"--address", kLargeBodyAddress, "--slots", "2"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  const size_t overLimit = 9 * 1024 * 1024;
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"chunked, to a resource",
       chunkedRequest("PUT", "/kinoVectorTEV/v1/firmware/Write/1/100", overLimit)},
      {"chunked, to no resource", chunkedRequest("POST", "/anywhere", overLimit)},
      {"with a length",
       "PUT /kinoVectorTEV/v1/firmware/Write/1/1 HTTP/1.1\r\nHost: simulator\r\n"
       "Content-Length: " +
           std::to_string(overLimit) + "\r\n\r\n" + std::string(overLimit, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(kLargeBodyAddress, simulator.webPort());
    ASSERT_TRUE(connection.connected());
    // The simulator answers before the end of the body; the rest is taken
    // and dropped, so that the reply arrives whole.
    std::thread sender([&] {
      connection.send(c.request);
      connection.finishSending();
    });
    std::string reply = connection.readToEnd();
    sender.join();
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("\"code\": -41301"), std::string::npos) << reply.substr(0, 400);
  }
}

}  // namespace
}  // namespace dmtevbus::simulator::test
