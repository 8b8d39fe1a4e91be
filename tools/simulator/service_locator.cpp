#include "tools/simulator/service_locator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace dmtevbus::simulator {

namespace {

const std::string kHttpService = "Qovant/Web Servers/QV System Web Server/http";
const std::string kHttpsService = "Qovant/Web Servers/QV System Web Server/https";

// A client that has not finished its request by then is dropped, so that a
// silent one holds up the others only this long.
constexpr int kRequestTimeoutMs = 5000;
// A request line with its blank line is far shorter than this.
constexpr size_t kLongestRequest = 4096;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
const std::string kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n";
const std::string kBadRequest = "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\n";

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Undoes the %XX escapes; false on a broken one.
bool unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return false;
    }
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return false;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::system_error systemError(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // the client went away; nothing to tell it
    }
    sent += static_cast<size_t>(count);
  }
}

}  // namespace

std::string locatorReply(const std::string& request, const ServicePorts& ports,
                         std::string* serviceOut) {
  // "GET <escaped path> HTTP/1.x", the first line; header lines are ignored.
  std::string line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  size_t firstBlank = line.find(' ');
  size_t lastBlank = line.rfind(' ');
  if (firstBlank == std::string::npos || firstBlank == lastBlank ||
      line.compare(0, firstBlank, "GET") != 0 || line.compare(lastBlank + 1, 7, "HTTP/1.") != 0) {
    return kBadRequest;
  }
  std::string service;
  if (!unescape(line.substr(firstBlank + 1, lastBlank - firstBlank - 1), service)) {
    return kBadRequest;
  }
  if (!service.empty() && service.front() == '/') {
    service.erase(0, 1);
  }
  if (serviceOut != nullptr) {
    *serviceOut = service;
  }
  if (service == kHttpService) {
    return kOk + "Port=" + std::to_string(ports.http) + "\r\n";
  }
  if (service == kHttpsService && ports.https) {
    return kOk + "Port=" + std::to_string(*ports.https) + "\r\n";
  }
  return kNotFound;
}

ServiceLocator::ServiceLocator(const std::string& address, Log& log) : log_(log) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(kServiceLocatorPort);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    errno = EINVAL;
    throw systemError("not an IPv4 address: " + address);
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    throw systemError("cannot create the locator socket");
  }
  // Lets a restarted simulator take the port while old connections linger;
  // a listener that is still there keeps it all the same.
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener_, 64) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    std::system_error error =
        systemError("cannot listen on " + address + ":" + std::to_string(kServiceLocatorPort));
    close(listener_);
    listener_ = -1;
    throw error;
  }
}

ServiceLocator::~ServiceLocator() {
  stop();
  if (listener_ >= 0) {
    close(listener_);
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

void ServiceLocator::start(const ServicePorts& ports) {
  ports_ = ports;
  thread_ = std::thread([this] { serve(); });
}

void ServiceLocator::stop() {
  if (thread_.joinable()) {
    char stop = 0;
    while (write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

void ServiceLocator::serve() {
  for (;;) {
    pollfd watched[] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      log_.event(std::string("the locator stopped: poll failed: ") + std::strerror(errno));
      return;
    }
    if (watched[1].revents != 0) {
      return;
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int connection =
        accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (connection < 0) {
      continue;  // the client gave up between poll and accept, or a transient error
    }
    char peerText[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
    answer(connection, peerText);
    close(connection);
  }
}

void ServiceLocator::answer(int connection, const std::string& peer) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  std::string request;
  // Up to the blank line that ends an HTTP/1.0 request, so that nothing the
  // client sent is left unread when the connection closes.
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.find("\n\n") == std::string::npos) {
    if (request.size() >= kLongestRequest) {
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      log_.request("locator " + peer + " no request within " + std::to_string(kRequestTimeoutMs) +
                   " ms");
      return;
    }
    pollfd watched[] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = poll(watched, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || watched[1].revents != 0) {
      return;
    }
    if (ready == 0) {
      continue;  // the deadline check above ends it
    }
    char buffer[1024];
    ssize_t count = recv(connection, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;  // closed early: answer what arrived, if anything
    }
    request.append(buffer, static_cast<size_t>(count));
  }
  if (request.empty()) {
    log_.request("locator " + peer + " closed without a request");
    return;
  }
  std::string service;
  std::string reply = locatorReply(request, ports_, &service);
  sendAll(connection, reply);
  size_t portLine = reply.find("Port=");
  std::string outcome = reply.compare(9, 3, "400") == 0 ? "bad request"
                        : portLine == std::string::npos
                            ? "no such service"
                            : reply.substr(portLine, reply.size() - portLine - 2);
  log_.request("locator " + peer + " " + quoted(service) + " " + outcome);
}

}  // namespace dmtevbus::simulator
