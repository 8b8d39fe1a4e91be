// A loopback HTTP/1.1 server that plays the target's web server in tests. It
// records every request it receives and answers each with a scripted reply:
// the next queued one, else the handler's, else the default. Connections are
// kept alive unless a reply says otherwise. One thread serves everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sockets/socket.h"
#include "tools/sockets/wake_up.h"

namespace dmtevbus::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                    // the request target, e.g. "/a/b?c"
  std::vector<std::string> headerLines;  // as received, without line ends
  std::string body;
  int connectionId = 0;  // 1 for the first accepted TCP connection, and so on

  // The value of the first header with this name (letter case ignored),
  // leading blanks removed.
  std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // When set, these bytes are sent instead of a formed reply, as they are.
  std::optional<std::string> raw;
  // Close the connection once the reply is sent (with raw "" and this set,
  // the connection is closed without any reply).
  bool closeAfter = false;
  // Send nothing and keep the connection open until the server stops.
  bool hold = false;
  // After the reply, send these bytes again and again until the peer goes
  // away, answering nothing more: a reply without end.
  std::string endless;
};

class FakeWebServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Listens on address (a dotted IPv4 loopback address) and an ephemeral
  // port. Throws std::runtime_error when it cannot.
  explicit FakeWebServer(const std::string& address = "127.0.0.1");
  ~FakeWebServer();
  FakeWebServer(const FakeWebServer&) = delete;
  FakeWebServer& operator=(const FakeWebServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://<address>:<port>"
  std::string baseUrl() const;

  void setDefaultReply(ScriptedReply reply);
  void queueReply(ScriptedReply reply);
  // Answers every request that finds the queue empty; an empty handler
  // restores the default reply.
  void setHandler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // TCP connections accepted so far.
  int connectionCount() const;

 private:
  struct Connection {
    sockets::Socket socket;
    int id = 0;
    std::string input;
    std::string output;
    bool closing = false;  // close once output is sent
    bool held = false;     // read and answer nothing more
    std::string endless;   // sent again whenever output runs dry
  };

  void serve();
  void acceptConnection();
  bool readFrom(Connection& connection);
  void handleRequests(Connection& connection);
  bool flush(Connection& connection);
  ScriptedReply nextReply(const RecordedRequest& request);

  std::string address_;
  uint16_t port_ = 0;
  sockets::Socket listener_;
  sockets::WakeUp wake_;

  mutable std::mutex mutex_;
  ScriptedReply defaultReply_;
  std::deque<ScriptedReply> queue_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;

  std::list<Connection> open_;  // touched only by the server thread
  std::thread thread_;
};

}  // namespace dmtevbus::testing
