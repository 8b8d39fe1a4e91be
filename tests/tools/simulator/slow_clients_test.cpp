// Clients that hold connections without finishing a request (idle, a byte
// now and then, heads without end) and heads too large: each is cut off or
// refused, and a real client is still served.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/raw_connection.h"
#include "tools/simulator/http/http_server.h"
#include "tools/simulator/http/routes.h"
#include "tools/simulator/log.h"
#include "tools/simulator/net/connection_book.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::SimulatorProcess;
using std::chrono::milliseconds;

const std::string kShortLimitsAddress = "127.0.24.1";
const std::string kHeldAddress = "127.0.24.2";
const std::string kFullAddress = "127.0.24.3";
const std::string kFloodAddress = "127.0.24.4";
// Where the clients that hold connections come from: other machines, as
// far as the simulator can tell.
const std::string kHolderAddress = "127.0.24.101";
const std::string kOtherHolderAddress = "127.0.24.102";

const std::string kValuePath = "/kinoVectorTEV/v1/ConfigurationData/3/17/true";

// The book's choice for a new client, given the connections it has, in the
// order they came (and began to wait).
TEST(ConnectionBook, ANewClientGetsRoomFromTheLongestWaitingOrIsRefused) {
  enum class State { kWaiting, kBusy, kKept };
  struct Held {
    std::string address;
    State state;
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    std::string newcomer;
    bool admitted;
    // The index of the connection dropped for it, -1 for none.
    int dropped;
  };
  const std::string a = "192.0.2.1";
  const std::string b = "192.0.2.2";
  const std::string c = "192.0.2.3";
  // At most four, two of one address.
  const Case cases[] = {
      {"room", {{a, State::kBusy}, {b, State::kBusy}}, c, true, -1},
      {"the address's share taken by waiting ones",
       {{a, State::kWaiting}, {b, State::kWaiting}, {a, State::kWaiting}},
       a,
       true,
       0},
      {"the address's share busy, room elsewhere",
       {{a, State::kBusy}, {a, State::kBusy}, {b, State::kWaiting}},
       a,
       false,
       -1},
      {"full, another address waiting",
       {{a, State::kBusy}, {b, State::kWaiting}, {b, State::kBusy}, {c, State::kWaiting}},
       a,
       true,
       1},
      {"full, only a kept one waiting",
       {{a, State::kKept}, {b, State::kBusy}, {b, State::kBusy}, {c, State::kBusy}},
       c,
       false,
       -1},
      {"full, all busy",
       {{a, State::kBusy}, {a, State::kBusy}, {b, State::kBusy}, {b, State::kBusy}},
       c,
       false,
       -1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ConnectionBook book(ConnectionLimits{4, 2});
    std::vector<std::shared_ptr<ServedConnection>> held;
    for (const Held& h : test.held) {
      sockets::Socket none;
      held.push_back(book.admit(none, h.address, 0));
      ASSERT_TRUE(held.back());
      if (h.state == State::kBusy) {
        held.back()->serving();
      } else {
        held.back()->waiting(h.state == State::kWaiting);
      }
    }
    sockets::Socket none;
    // Held to the end, as its serving thread holds it: the count includes it.
    const std::shared_ptr<ServedConnection> newcomer = book.admit(none, test.newcomer, 0);
    const bool admitted = newcomer != nullptr;
    EXPECT_EQ(admitted, test.admitted);
    for (size_t i = 0; i < held.size(); ++i) {
      // serving() tells whether it was dropped.
      EXPECT_EQ(held[i]->serving(), static_cast<int>(i) != test.dropped) << "connection " << i;
    }
    EXPECT_EQ(book.count(), held.size() + (admitted ? 1 : 0) - (test.dropped >= 0 ? 1 : 0));
  }
}

// A server with the simulator's connection handling and time limits short
// enough to wait for: a head within 1 s, a whole request within 2 s.
class ShortLimitsServer {
 public:
  ShortLimitsServer() : server_(shutdown_, ConnectionLimits{8, 8}, log_, "test server") {
    server_.requestTimeouts(milliseconds(1000), milliseconds(2000));
    RouteRules rules;
    rules.largestBody = 1024;
    rules.unrouted = "no resource";
    rules.refuse = [](httplib::Response& res, int status, const std::string& message) {
      res.status = status;
      res.set_content(message, "text/plain");
    };
    rules.guard = [](httplib::Response&, const std::function<void()>& work) { work(); };
    server_.Get("/value", route(rules, [](const httplib::Request&, httplib::Response& res) {
                  res.set_content("7", "text/plain");
                }));
    server_.Put("/value", routeWithBody(rules, [](const httplib::Request&, httplib::Response& res,
                                                  const std::string& body) {
                  res.set_content(body, "text/plain");
                }));
    finishRoutes(server_, rules);
    thread_ = std::thread([this] { server_.serve(listener_); });
  }
  ~ShortLimitsServer() {
    shutdown_.begin();
    thread_.join();
  }

  uint16_t port() const { return port_; }

 private:
  sockets::Socket listener_ = sockets::Socket::listenOn(kShortLimitsAddress, 0);
  uint16_t port_ = listener_.localPort();
  Shutdown shutdown_;
  Log log_{true};
  HttpServer server_;
  std::thread thread_;
};

std::string headerFields(size_t count, const std::string& field) {
  std::string fields;
  for (size_t i = 0; i < count; ++i) {
    fields += field;
  }
  return fields;
}

TEST(SlowClients, SlowOrLargeHeadsAndSlowBodiesAreRefused) {
  ShortLimitsServer server;
  struct Case {
    const char* what;
    std::string sent;
    // Sent every 200 ms after that until the reply comes: the client is
    // never silent long enough for the read time-out.
    std::string trickled;
    // How the reply begins and ends (the refusal's sentence, the value).
    std::string statusLine;
    std::string bodyEnd;
    // The client ends its side after sending.
    bool ends = false;
  };
  const std::string get = "GET /value HTTP/1.1\r\nHost: t\r\n";
  const Case cases[] = {
      {"a head that trickles", get + "X-Slow: ", "x", "HTTP/1.1 408 Request Timeout",
       "the request's head did not arrive within 1 s"},
      {"a body that trickles", "PUT /value HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n", "x",
       "HTTP/1.1 408 Request Timeout", "the request did not arrive whole within 2 s"},
      {"a header field larger than the fields may be",
       get + "X-Large: " + std::string(9000, 'a') + "\r\n\r\n", "",
       "HTTP/1.1 431 Request Header Fields Too Large", "larger than 8192 bytes"},
      {"header fields larger together than they may be",
       get + headerFields(90, "X-Field: " + std::string(90, 'a') + "\r\n") + "\r\n", "",
       "HTTP/1.1 431 Request Header Fields Too Large", "larger than 8192 bytes"},
      {"one header field more than there may be", get + headerFields(100, "X: 1\r\n") + "\r\n", "",
       "HTTP/1.1 431 Request Header Fields Too Large", "more than 100 header fields"},
      {"a request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "",
       "HTTP/1.1 414 ", "the request line is longer than 8192 bytes"},
      {"a head the client ends", get, "", "HTTP/1.1 400 Bad Request", "", true},
      {"a head at both limits",
       "GET /value HTTP/1.1\r\n" + headerFields(99, "X-F: " + std::string(74, 'a') + "\r\n") +
           "X-Last: " + std::string(8192 - 99 * 81 - 10, 'b') + "\r\n\r\n",
       "", "HTTP/1.1 200 OK", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection(kShortLimitsAddress, server.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(c.sent));
    if (c.ends) {
      connection.finishSending();
    }
    for (int rounds = 0; rounds < 50 && !connection.replyWithin(200); ++rounds) {
      if (!c.trickled.empty()) {
        connection.send(c.trickled);
      }
    }
    // Nothing more comes: the server need not wait to drop the rest.
    connection.finishSending();
    const std::string reply = connection.readToEnd();
    EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << reply.substr(0, 400);
    ASSERT_GE(reply.size(), c.bodyEnd.size()) << reply;
    EXPECT_EQ(reply.substr(reply.size() - c.bodyEnd.size()), c.bodyEnd) << reply.substr(0, 400);
  }
}

// Connections that a client opens and holds from one address, each as
// `kind` says: idle, a request line that never ends, or a body that never
// ends.
enum class Hold { kIdle, kHead, kBody };

std::vector<std::unique_ptr<RawConnection>> holdConnections(const std::string& address,
                                                            uint16_t port, const std::string& from,
                                                            Hold kind, int count) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<RawConnection>(address, port, from));
    if (kind == Hold::kHead) {
      held.back()->send("GET /kinoVectorTEV/v1/");
    } else if (kind == Hold::kBody) {
      held.back()->send("PUT " + kValuePath + " HTTP/1.1\r\nHost: " + address +
                        "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
    }
  }
  return held;
}

// What a real client gets from each server: the web server's value and
// the control server's description of itself, within a generous bound.
httplib::Result realClientGet(const std::string& address, uint16_t port, bool control) {
  httplib::Client client(address, port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(5));
  return client.Get(control ? "/api/simulator" : kValuePath.c_str());
}

TEST(SlowClients, ARealClientIsServedWhileOtherHostsHoldTwoHundredConnections) {
  SimulatorProcess simulator(
      std::vector<std::string>{"--address", kHeldAddress, "--control-port", "0"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  for (const bool control : {false, true}) {
    SCOPED_TRACE(control ? "control server" : "web server");
    const uint16_t port = control ? simulator.controlPort() : simulator.webPort();
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (const Hold kind : {Hold::kHead, Hold::kBody}) {
      for (auto& connection : holdConnections(kHeldAddress, port, kHolderAddress, kind, 70)) {
        trickling.push_back(std::move(connection));
      }
    }
    Trickle trickle(trickling, milliseconds(1000));
    auto idle = holdConnections(kHeldAddress, port, kOtherHolderAddress, Hold::kIdle, 60);
    for (int request = 0; request < 3; ++request) {
      auto reply = realClientGet(kHeldAddress, port, control);
      ASSERT_TRUE(reply) << httplib::to_string(reply.error());
      EXPECT_EQ(reply->status, 200) << reply->body;
    }
  }
}

// When every connection is busy with a request, a new client is told so at
// once in the server's own form; when some only wait, the one that waited
// longest makes room.
TEST(SlowClients, ANewClientIsAnsweredAtOnceWhenEveryConnectionIsTaken) {
  struct Case {
    const char* what;
    bool control;
    Hold kind;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"web server, busy", false, Hold::kHead, 503, "\"code\": -50301"},
      {"control server, busy", true, Hold::kHead, 503, "{\"error\":"},
      {"web server, waiting", false, Hold::kIdle, 200, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatorProcess simulator(
        std::vector<std::string>{"--address", kFullAddress, "--control-port", "0"});
    ASSERT_TRUE(simulator.started()) << simulator.output();
    const uint16_t port = c.control ? simulator.controlPort() : simulator.webPort();
    // Half of the connections each, from two hosts: 64 for the web server,
    // 16 for the control server.
    const int half = c.control ? 8 : 32;
    auto first = holdConnections(kFullAddress, port, kHolderAddress, c.kind, half);
    auto second = holdConnections(kFullAddress, port, kOtherHolderAddress, c.kind, half);
    std::vector<std::unique_ptr<RawConnection>> busy;
    if (c.kind == Hold::kHead) {
      busy = std::move(first);
      for (auto& connection : second) {
        busy.push_back(std::move(connection));
      }
    }
    Trickle trickle(busy, milliseconds(1000));
    // Time for the server to take up every request begun.
    std::this_thread::sleep_for(milliseconds(2000));
    auto reply = realClientGet(kFullAddress, port, c.control);
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_NE(reply->body.find(c.body), std::string::npos) << reply->body;
    if (c.status == 503) {
      EXPECT_EQ(reply->get_header_value("Retry-After"), "1");
      EXPECT_TRUE(simulator.waitForOutput("refuses new connections")) << simulator.output();
    }
  }
}

// Each flood sends 9 MB of small header fields; it is refused after the
// first few KiB, the rest is read and dropped, and the server goes on.
TEST(SlowClients, HeaderFloodsAreRefusedAndTheServerGoesOn) {
  SimulatorProcess simulator(
      std::vector<std::string>{"--address", kFloodAddress, "--control-port", "0"});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  const std::string flood = headerFields(9 * 1024 * 1024 / 12, "X-Flood: 1\r\n");
  for (const bool control : {false, true}) {
    SCOPED_TRACE(control ? "control server" : "web server");
    const uint16_t port = control ? simulator.controlPort() : simulator.webPort();
    std::vector<std::unique_ptr<RawConnection>> floods;
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
      floods.push_back(std::make_unique<RawConnection>(kFloodAddress, port, kHolderAddress));
      RawConnection& connection = *floods.back();
      senders.emplace_back([&connection, &flood, port, control] {
        connection.send((control ? "GET /api/simulator" : "GET " + kValuePath) +
                        " HTTP/1.1\r\nHost: " + kFloodAddress + ":" + std::to_string(port) +
                        "\r\n" + flood);
      });
    }
    auto reply = realClientGet(kFloodAddress, port, control);
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_EQ(reply->status, 200);
    for (auto& connection : floods) {
      const std::string refused = connection->readToEnd();
      EXPECT_EQ(refused.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u)
          << refused.substr(0, 300);
      EXPECT_NE(refused.find("more than 100 header fields"), std::string::npos) << refused;
      // Each server refuses in its own form.
      EXPECT_NE(refused.find(control ? "{\"error\":" : "\"code\": -43101"), std::string::npos)
          << refused;
    }
    for (std::thread& sender : senders) {
      sender.join();
    }
  }
}

}  // namespace
}  // namespace dmtevbus::simulator::test
