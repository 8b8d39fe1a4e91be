/*
 * Serves scripted HTTP/1.1 replies from one background thread that polls a wake-up handle, the
 * listener and every open connection. Input is buffered per connection and complete requests are
 * cut out and passed to nextReply, which records each one and picks its reply under the mutex. The
 * reply bytes then go out through the connection's output buffer. Only the server thread touches
 * the connection list; test threads use the mutex-guarded script and record.
 */
#include "tests/support/web_server/fake_web_server.h"

#include <cctype>
#include <cstdlib>
#include <list>
#include <stdexcept>
#include <utility>

namespace dmtevbus::testing {
namespace {

// Statuses outside this list still get a status line, with the generic word Status as reason.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// For status 204 and body "{}" this gives the line "HTTP/1.1 204 No Content", the content type if
// one is set, "Content-Length: 2", then a blank line and the body.
std::string formReply(const ScriptedReply& reply, bool closing) {
  std::string text =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  if (!reply.contentType.empty()) {
    text += "Content-Type: " + reply.contentType + "\r\n";
  }
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (closing) {
    text += "Connection: close\r\n";
  }
  return text + "\r\n" + reply.body;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t at = 0; at < a.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(a[at])) !=
        std::tolower(static_cast<unsigned char>(b[at]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
      const std::size_t start = line.find_first_not_of(" \t", colon + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return std::nullopt;
}

FakeWebServer::FakeWebServer(const std::string& address) : address_(address) {
  listener_ = sockets::Socket::bindStream(address_, 0, true, sockets::Mode::kBlocking);
  if (!listener_.valid()) {
    throw sockets::lastErrorAs("fake web server: bind/listen on " + address_);
  }
  port_ = listener_.localPort();
  if (port_ == 0) {
    throw sockets::lastErrorAs("fake web server: no port on " + address_);
  }
  thread_ = std::thread([this] { serve(); });
}

FakeWebServer::~FakeWebServer() {
  // The wake-up must be posted before the join, since only it ends the poll loop, which waits
  // without a timeout.
  wake_.post();
  thread_.join();
}

std::string FakeWebServer::baseUrl() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

void FakeWebServer::setDefaultReply(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultReply_ = std::move(reply);
}

void FakeWebServer::queueReply(ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeWebServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeWebServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t FakeWebServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

int FakeWebServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// Every request is recorded before its reply is chosen, whichever source answers it. The handler
// is copied under the lock, so setHandler may replace it while the copy runs.
ScriptedReply FakeWebServer::nextReply(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    if (!queue_.empty()) {
      ScriptedReply reply = std::move(queue_.front());
      queue_.pop_front();
      return reply;
    }
    if (!handler_) {
      return defaultReply_;
    }
    handler = handler_;
  }
  // Outside the lock, so that a handler may use the server's accessors.
  return handler(request);
}

void FakeWebServer::serve() {
  for (;;) {
    std::vector<sockets::Polled> polled;
    // Entries 0 and 1 are the wake-up and the listener, and the connections follow in list order,
    // which the index below relies on. A connection is watched for reading only while it is
    // neither held nor closing, and for writing only while output waits.
    polled.push_back({wake_.watched(), true, false});
    polled.push_back({listener_.native(), true, false});
    for (const Connection& connection : open_) {
      polled.push_back({connection.socket.native(), !connection.held && !connection.closing,
                        !connection.output.empty()});
    }
    if (!sockets::poll(polled, -1)) {
      break;
    }
    if (polled[0].readable) {
      break;
    }
    std::size_t index = 2;
    for (auto it = open_.begin(); it != open_.end(); ++index) {
      bool keep = true;
      if (polled[index].readable) {
        // Requests that arrived just before the peer closed still count.
        keep = readFrom(*it);
        handleRequests(*it);
      }
      if (keep) {
        // Pending output is flushed even without new input, and flush decides whether the
        // connection stays.
        keep = flush(*it);
      }
      if (keep) {
        ++it;
      } else {
        it = open_.erase(it);
      }
    }
    // Accepted last, so that the new connection's poll entry comes next round.
    if (polled[1].readable) {
      acceptConnection();
    }
  }
  open_.clear();
}

void FakeWebServer::acceptConnection() {
  sockets::Socket socket = listener_.accept(sockets::Mode::kNonBlocking);
  if (!socket.valid()) {
    return;
  }
  Connection connection;
  connection.socket = std::move(socket);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Guarded because connectionCount reads the counter from test threads; the first connection
    // gets id 1.
    connection.id = ++connections_;
  }
  open_.push_back(std::move(connection));
}

// Reads until the socket would block. A 0 or an error from receive makes it return false, yet the
// caller still handles what was read before dropping the connection.
bool FakeWebServer::readFrom(Connection& connection) {
  char buffer[16384];
  for (;;) {
    const long got = connection.socket.receive(buffer, sizeof buffer);
    if (got > 0) {
      connection.input.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // True while the peer is still there and everything was read.
    return got == sockets::kWouldBlock;
  }
}

void FakeWebServer::handleRequests(Connection& connection) {
  while (!connection.held && !connection.closing) {
    // Requests are taken one at a time from the front of input, so pipelined requests are answered
    // in order until one holds or closes the connection.
    const std::size_t headEnd = connection.input.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      return;
    }
    RecordedRequest request;
    request.connectionId = connection.id;
    std::size_t lineStart = 0;
    std::size_t bodyLength = 0;
    bool first = true;
    while (lineStart < headEnd) {
      std::size_t lineEnd = connection.input.find("\r\n", lineStart);
      std::string line = connection.input.substr(lineStart, lineEnd - lineStart);
      lineStart = lineEnd + 2;
      if (first) {
        // For "GET /a?b HTTP/1.1", space is 3 and secondSpace is 8, giving method GET and target
        // "/a?b". With no second space, the target runs to the end of the line.
        const std::size_t space = line.find(' ');
        const std::size_t secondSpace = line.find(' ', space + 1);
        request.method = line.substr(0, space);
        request.target = space == std::string::npos
                             ? std::string()
                             : line.substr(space + 1, secondSpace - space - 1);
        first = false;
      } else {
        request.headerLines.push_back(std::move(line));
      }
    }
    if (const auto length = request.header("Content-Length")) {
      // A value that is not a number parses as 0, so no body is read.
      bodyLength = std::strtoul(length->c_str(), nullptr, 10);
    }
    const std::size_t bodyStart = headEnd + 4;
    // The head is in but not the whole body, for example Content-Length 5 with 3 bytes received.
    // The request then stays in input until more arrives.
    if (connection.input.size() - bodyStart < bodyLength) {
      return;
    }
    request.body = connection.input.substr(bodyStart, bodyLength);
    connection.input.erase(0, bodyStart + bodyLength);

    const auto wantsClose = request.header("Connection");
    const bool clientCloses = wantsClose && equalsIgnoringCase(*wantsClose, "close");
    const ScriptedReply reply = nextReply(request);
    // A held request gets no bytes. Later input is left unread, since poll stops watching the
    // connection for reading.
    if (reply.hold) {
      connection.held = true;
      return;
    }
    // Either the script or the client's own "Connection: close" ends the connection after this
    // reply.
    connection.closing = reply.closeAfter || clientCloses;
    connection.output += reply.raw ? *reply.raw : formReply(reply, connection.closing);
    if (!reply.endless.empty()) {
      connection.held = true;
      connection.endless = reply.endless;
    }
  }
}

bool FakeWebServer::flush(Connection& connection) {
  while (!connection.output.empty()) {
    const long sent = connection.socket.send(connection.output.data(), connection.output.size());
    if (sent > 0) {
      connection.output.erase(0, static_cast<std::size_t>(sent));
      if (connection.output.empty()) {
        // Once the reply is out, the endless bytes refill output, so with non-empty endless bytes
        // this loop runs until a send would block or fails.
        connection.output = connection.endless;
      }
    } else if (sent == sockets::kWouldBlock) {
      return true;
    } else {
      return false;
    }
  }
  // A closing connection is dropped as soon as all its output has gone.
  return !connection.closing;
}

}  // namespace dmtevbus::testing
