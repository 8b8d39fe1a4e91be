// A connection whose serving fails (out of memory, say) ends alone: the
// server goes on with the others, and the log says why.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/tools/simulator/raw_connection.h"
#include "tools/simulator/http/http_server.h"
#include "tools/simulator/log.h"
#include "tools/simulator/net/connection_threads.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator::test {
namespace {

const std::string kFailingAddress = "127.0.3.33";
const std::string kFailingHttpAddress = "127.0.3.34";

TEST(ConnectionThreads, AFailedConnectionIsLoggedAndTheOthersAreServed) {
  sockets::Socket listener = sockets::Socket::listenOn(kFailingAddress, 0);
  const uint16_t port = listener.localPort();
  Shutdown shutdown;
  Log log(true);
  ::testing::internal::CaptureStdout();
  std::thread server([&] {
    serveConnections(
        listener, ConnectionLimits{4, 4}, shutdown,
        [&shutdown](ServedConnection& served) {
          const sockets::Socket& connection = served.socket();
          char first = 0;
          while (connection.receive(&first, 1) == sockets::kWouldBlock) {
            connection.waitReadable(shutdown.wakeUp(), 1000);
          }
          if (first == 'x') {
            throw std::runtime_error("no memory left, say");
          }
          connection.send("served", 6);
        },
        [](const sockets::Socket&) {}, log, "test server");
  });
  for (const char* sent : {"x", "y"}) {
    RawConnection client(kFailingAddress, port);
    ASSERT_TRUE(client.connected());
    client.send(sent);
    EXPECT_EQ(client.readToEnd(), std::string(sent) == "x" ? "" : "served");
  }
  shutdown.begin();
  server.join();
  const std::string logged = ::testing::internal::GetCapturedStdout();
  // The client's own address, whichever loopback address it sent from.
  const std::regex line(
      "dmtevbus-target: the test server's connection from 127\\.[0-9.]+ ended by an "
      "unexpected failure: no memory left, say\n");
  EXPECT_TRUE(std::regex_search(logged, line)) << logged;
}

// The web server's hook for a closed connection frees the downloads it
// owned; a connection whose serving throws must reach it too.
TEST(ConnectionThreads, AConnectionThatFailsIsStillToldAsClosed) {
  sockets::Socket listener = sockets::Socket::listenOn(kFailingHttpAddress, 0);
  const uint16_t port = listener.localPort();
  Shutdown shutdown;
  Log log(true);
  HttpServer web(shutdown, ConnectionLimits{4, 4}, log, "test server");
  std::atomic<int> closed{0};
  web.onConnectionClosed([&closed](uint64_t) { ++closed; });
  // Asked before the first request is read: the earliest point to fail.
  web.keepOpenWhile([](uint64_t) -> bool { throw std::runtime_error("no memory left, say"); });
  ::testing::internal::CaptureStdout();
  std::thread server([&] { web.serve(listener); });
  {
    RawConnection client(kFailingHttpAddress, port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readToEnd(), "");
  }
  shutdown.begin();
  server.join();
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(closed, 1);
  EXPECT_NE(logged.find("ended by an unexpected failure: no memory left, say"), std::string::npos)
      << logged;
}

}  // namespace
}  // namespace dmtevbus::simulator::test
