// The web server's connections under clients that misbehave: slow ones
// that must not hold up the others, and bodies beyond the limit however
// they are sent.
#include <gtest/gtest.h>
#include <httplib.h>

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
const std::string kFramingAddress = "127.0.3.32";

// About 30 s of a body sent a byte a second.
constexpr int kTrickledBytes = 30;

const std::string kValuePath = "/kinoVectorTEV/v1/ConfigurationData/3/17/true";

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
  // An endless request line.
  Trickle trickle(slow, std::chrono::milliseconds(500));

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

// A request whose length cannot be told for sure is refused with 400 and
// the connection closed, on both servers: two lengths that differ, or a
// length beside a transfer coding, are how requests are smuggled. A
// declared body over the limit is refused before the body is finished.
TEST(Connections, UnsoundFramingIsRefusedAndATooLargeBodyAtOnce) {
  SimulatorProcess simulator(std::vector<std::string>{"--address", kFramingAddress, "--slots", "2",
                                                      "--control-port", "0"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  const std::string web = "PUT " + kValuePath + " HTTP/1.1\r\nHost: simulator\r\n";
  const std::string control = "PUT /api/values/3/17/true HTTP/1.1\r\nHost: " + kFramingAddress +
                              "\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    std::string status;
    // The body is sent a byte a second after the head, for the case where
    // the reply must come before the body ends.
    bool trickle = false;
  };
  const Case cases[] = {
      {"a negative length", "Content-Length: -1\r\n", "", "400"},
      {"two lengths that differ", "Content-Length: 1\r\nContent-Length: 2\r\n", "12", "400"},
      {"a list of lengths", "Content-Length: 1, 1\r\n", "1", "400"},
      {"a hexadecimal length", "Content-Length: 0x1\r\n", "1", "400"},
      {"a signed length", "Content-Length: +1\r\n", "1", "400"},
      {"an empty length", "Content-Length: \r\n", "", "400"},
      {"a length and chunks", "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n",
       "1\r\n1\r\n0\r\n\r\n", "400"},
      {"another coding", "Transfer-Encoding: gzip, chunked\r\n", "1\r\n1\r\n0\r\n\r\n", "400"},
      {"a length past 64 bits", "Content-Length: 99999999999999999999999\r\n", "", "413"},
      {"9 MB declared, little sent", "Content-Length: 9437184\r\n", "", "413", true},
      {"the same length twice", "Content-Length: 1\r\nContent-Length: 01\r\n", "7", "200"},
  };
  for (const Case& c : cases) {
    for (const bool toControl : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (toControl ? ", control server" : ", web server"));
      RawConnection connection(kFramingAddress,
                               toControl ? simulator.controlPort() : simulator.webPort());
      ASSERT_TRUE(connection.connected());
      connection.send((toControl ? control : web) + c.headers + "Connection: close\r\n\r\n" +
                      c.body);
      if (c.trickle) {
        // A byte about every second, well inside the servers' 5 s read
        // time-out: a server that waited for the body would never answer
        // within the bytes sent here, far fewer than declared.
        bool answered = false;
        for (int sent = 0; sent < kTrickledBytes && !(answered = connection.replyWithin(1000));
             ++sent) {
          connection.send("x");
        }
        EXPECT_TRUE(answered) << "no reply while the body was still coming";
      }
      const std::string reply = connection.readToEnd();
      EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status) << reply.substr(0, 300);
      if (c.status == "200") {
        continue;
      }
      // Each server refuses in its own form.
      EXPECT_NE(reply.find(toControl ? "{\"error\":" : "\"kdx_obj_type\": \"kdx_error\""),
                std::string::npos)
          << reply;
    }
  }
}

}  // namespace
}  // namespace dmtevbus::simulator::test
