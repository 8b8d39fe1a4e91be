// The simulator's service locator on the wire: the reply bytes for each
// service, with and without an announced https service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/simulator/simulator_process.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::SimulatorProcess;

const std::string kHttpsAddress = "127.0.3.1";
const std::string kNoHttpsAddress = "127.0.3.2";
const std::string kSilentClientAddress = "127.0.3.3";
const std::string kHttpsPort = "8443";

// Far beyond the locator's own 5 s request time-out.
constexpr int kReplyBoundMs = 30000;

class Connection {
 public:
  explicit Connection(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(3580);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything up to the locator's close; "<no close>" if it never closes.
  std::string readToEnd() {
    std::string bytes;
    for (;;) {
      pollfd watched{fd_, POLLIN, 0};
      if (poll(&watched, 1, kReplyBoundMs) != 1) {
        return bytes + "<no close>";
      }
      char buffer[512];
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return bytes;
      }
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string askLocator(const std::string& address, const std::string& request) {
  Connection connection(address);
  EXPECT_TRUE(connection.connected());
  connection.send(request);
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
  Connection silent(kSilentClientAddress);
  ASSERT_TRUE(silent.connected());
  // A request line without the blank line that ends the request.
  silent.send("GET Qovant HTTP/1.0\r\n");
  EXPECT_EQ(silent.readToEnd(), "");
  EXPECT_EQ(askLocator(kSilentClientAddress, requestFor("http")),
            kFound + "Port=" + std::to_string(simulator.webPort()) + "\r\n");
}

}  // namespace
}  // namespace dmtevbus::simulator::test
