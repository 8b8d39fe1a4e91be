// The simulator's service locator on the wire: the reply bytes for each
// service, with and without an announced https service, and clients that
// hold their connection without asking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/raw_connection.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::SimulatorProcess;

const std::string kHttpsAddress = "127.0.3.1";
const std::string kNoHttpsAddress = "127.0.3.2";
const std::string kSilentClientAddress = "127.0.3.3";
const std::string kIdleClientsAddress = "127.0.3.4";
const std::string kHttpsPort = "8443";

constexpr uint16_t kLocatorPort = 3580;

std::string askLocator(const std::string& address, const std::string& request) {
  RawConnection connection(address, kLocatorPort);
  EXPECT_TRUE(connection.connected());
  EXPECT_TRUE(connection.send(request));
  return connection.readToEnd();
}

std::string requestFor(const std::string& scheme) {
  return "GET Qovant%2FWeb%20Servers%2FQV%20System%20Web%20Server%2F" + scheme +
         " HTTP/1.0\r\n\r\n";
}

const std::string kFound = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
const std::string kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n";
const std::string kBadRequest = "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\n";

TEST(Locator, AnswersEachServiceWithItsPortLineOrNone) {
  SimulatorProcess withHttps({"--address", kHttpsAddress, "--https-port", kHttpsPort});
  SimulatorProcess withoutHttps(std::vector<std::string>{"--address", kNoHttpsAddress});
  ASSERT_TRUE(withHttps.started()) << withHttps.output();
  ASSERT_TRUE(withoutHttps.started()) << withoutHttps.output();
  const std::string httpPortLine = "Port=" + std::to_string(withHttps.webPort()) + "\r\n";
  const std::string otherHttpPortLine = "Port=" + std::to_string(withoutHttps.webPort()) + "\r\n";

  struct Case {
    const char* what;
    std::string address;
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"http", kHttpsAddress, requestFor("http"), kFound + httpPortLine},
      {"http, no https", kNoHttpsAddress, requestFor("http"), kFound + otherHttpPortLine},
      {"https announced", kHttpsAddress, requestFor("https"), kFound + "Port=8443\r\n"},
      {"https not announced", kNoHttpsAddress, requestFor("https"), kNotFound},
      {"unknown service", kHttpsAddress, requestFor("ftp"), kNotFound},
      // The same service unescaped, as a lenient client might send it.
      {"unescaped", kHttpsAddress,
       "GET /Qovant/Web%20Servers/QV%20System%20Web%20Server/http "
       "HTTP/1.0\r\n\r\n",
       kFound + httpPortLine},
      {"not GET", kHttpsAddress, "PUT x HTTP/1.0\r\n\r\n", kBadRequest},
      {"broken escape", kHttpsAddress, "GET Qovant%2 HTTP/1.0\r\n\r\n", kBadRequest},
      {"no version", kHttpsAddress, "GET Qovant\r\n\r\n", kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(askLocator(c.address, c.request), c.reply);
  }
  // Each exchange is logged with the service asked for.
  EXPECT_TRUE(
      withHttps.waitForOutput("\"Qovant/Web Servers/QV System Web Server/https\" Port=8443"))
      << withHttps.output();
}

TEST(Locator, DropsASilentClientWithoutReplyAndServesTheNextOne) {
  SimulatorProcess simulator(std::vector<std::string>{"--address", kSilentClientAddress});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  RawConnection silent(kSilentClientAddress, kLocatorPort);
  ASSERT_TRUE(silent.connected());
  // A request line without the blank line that ends the request.
  ASSERT_TRUE(silent.send("GET Qovant HTTP/1.0\r\n"));
  EXPECT_EQ(silent.readToEnd(), "");
  EXPECT_EQ(askLocator(kSilentClientAddress, requestFor("http")),
            kFound + "Port=" + std::to_string(simulator.webPort()) + "\r\n");
}

TEST(Locator, IdleConnectionsHoldUpNoOtherClient) {
  SimulatorProcess simulator(std::vector<std::string>{"--address", kIdleClientsAddress});
  ASSERT_TRUE(simulator.started()) << simulator.output();
  // More idle clients than a create waits for: each keeps its connection
  // until the locator drops it, 5 s after it connected.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(kIdleClientsAddress, kLocatorPort));
    ASSERT_TRUE(idle.back()->connected());
    ASSERT_TRUE(idle.back()->send("GET Qovant"));
  }
  EXPECT_EQ(askLocator(kIdleClientsAddress, requestFor("http")),
            kFound + "Port=" + std::to_string(simulator.webPort()) + "\r\n");
  // Answered while they all still wait: not after them.
  for (auto& connection : idle) {
    EXPECT_TRUE(connection->stillOpen());
  }
  for (auto& connection : idle) {
    EXPECT_EQ(connection->readToEnd(), "");
  }
}

}  // namespace
}  // namespace dmtevbus::simulator::test
