#include "tests/support/web_server/fake_web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <stdexcept>
#include <utility>

namespace dmtevbus::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("fake web server: " + what + ": " + std::strerror(errno));
}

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
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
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
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    fail("socket");
  }
  const int reuse = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = 0;
  if (::inet_pton(AF_INET, address_.c_str(), &local.sin_addr) != 1) {
    ::close(listener_);
    throw std::runtime_error("fake web server: not an IPv4 address: " + address_);
  }
  socklen_t length = sizeof local;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    const int saved = errno;
    ::close(listener_);
    errno = saved;
    fail("bind/listen on " + address_);
  }
  port_ = ntohs(local.sin_port);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(listener_);
    fail("pipe2");
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  thread_ = std::thread([this] { serve(); });
}

FakeWebServer::~FakeWebServer() {
  const char stop = 1;
  while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
  ::close(listener_);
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
    std::vector<pollfd> polled;
    polled.push_back({wakeRead_, POLLIN, 0});
    polled.push_back({listener_, POLLIN, 0});
    for (const Connection& connection : open_) {
      short events = connection.held || connection.closing ? 0 : POLLIN;
      if (!connection.output.empty()) {
        events |= POLLOUT;
      }
      polled.push_back({connection.fd, events, 0});
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (polled[0].revents != 0) {
      break;
    }
    std::size_t index = 2;
    for (auto it = open_.begin(); it != open_.end(); ++index) {
      bool keep = true;
      if (polled[index].revents & (POLLIN | POLLHUP | POLLERR)) {
        // Requests that arrived just before the peer closed still count.
        keep = readFrom(*it);
        handleRequests(*it);
      }
      if (keep) {
        keep = flush(*it);
      }
      if (keep) {
        ++it;
      } else {
        ::close(it->fd);
        it = open_.erase(it);
      }
    }
    // Accepted last, so that the new connection's poll entry comes next round.
    if (polled[1].revents & POLLIN) {
      acceptConnection();
    }
  }
  for (const Connection& connection : open_) {
    ::close(connection.fd);
  }
  open_.clear();
}

void FakeWebServer::acceptConnection() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    return;
  }
  Connection connection;
  connection.fd = fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection.id = ++connections_;
  }
  open_.push_back(std::move(connection));
}

bool FakeWebServer::readFrom(Connection& connection) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      connection.input.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // True while the peer is still there and everything was read.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void FakeWebServer::handleRequests(Connection& connection) {
  while (!connection.held && !connection.closing) {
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
      bodyLength = std::strtoul(length->c_str(), nullptr, 10);
    }
    const std::size_t bodyStart = headEnd + 4;
    if (connection.input.size() - bodyStart < bodyLength) {
      return;
    }
    request.body = connection.input.substr(bodyStart, bodyLength);
    connection.input.erase(0, bodyStart + bodyLength);

    const auto wantsClose = request.header("Connection");
    const bool clientCloses = wantsClose && equalsIgnoringCase(*wantsClose, "close");
    const ScriptedReply reply = nextReply(request);
    if (reply.hold) {
      connection.held = true;
      return;
    }
    connection.closing = reply.closeAfter || clientCloses;
    connection.output += reply.raw ? *reply.raw : formReply(reply, connection.closing);
  }
}

bool FakeWebServer::flush(Connection& connection) {
  while (!connection.output.empty()) {
    const ssize_t sent =
        ::send(connection.fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      connection.output.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return !connection.closing;
}

}  // namespace dmtevbus::testing
