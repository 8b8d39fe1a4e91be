#include "tools/simulator/service_locator.h"

#include <chrono>

#include "tools/simulator/connection_threads.h"

namespace dmtevbus::simulator {

namespace {

const std::string kHttpService = "Qovant/Web Servers/QV System Web Server/http";
const std::string kHttpsService = "Qovant/Web Servers/QV System Web Server/https";

// A client that has not finished its request by then is dropped, so that a
// silent one holds its thread only this long.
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

// Sends everything within the request's deadline; a client that went away
// or stopped reading is told nothing more.
void sendAll(const TcpSocket& connection, const std::string& bytes, const Shutdown& shutdown,
             std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    long count = connection.send(bytes.data() + sent, bytes.size() - sent);
    if (count >= 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (count != kWouldBlock || left.count() <= 0 ||
        connection.waitWritable(shutdown.wakeUp(), static_cast<int>(left.count())) !=
            Ready::kReady) {
      return;
    }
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

ServiceLocator::ServiceLocator(const std::string& address, Log& log, const Shutdown& shutdown)
    : log_(log),
      shutdown_(shutdown),
      listener_(TcpSocket::listenOn(address, kServiceLocatorPort)) {}

void ServiceLocator::serve(const ServicePorts& ports) {
  ports_ = ports;
  bool served =
      serveConnections(listener_, kMostConnections, shutdown_,
                       [this](TcpSocket& connection, const std::string& peerAddress, uint16_t) {
                         try {
                           answer(connection, peerAddress);
                         } catch (const std::exception&) {
                           // Out of memory, say: this client gets no answer, the others do.
                         }
                       });
  if (!served) {
    log_.event("the locator stopped: waiting for connections failed");
  }
}

void ServiceLocator::answer(TcpSocket& connection, const std::string& peer) {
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
    char buffer[1024];
    long count = connection.receive(buffer, sizeof buffer);
    if (count > 0) {
      request.append(buffer, static_cast<size_t>(count));
      continue;
    }
    if (count == 0 || count == kSocketFailed) {
      break;  // closed early: answer what arrived, if anything
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      log_.request("locator " + peer + " no request within " + std::to_string(kRequestTimeoutMs) +
                   " ms");
      return;
    }
    Ready ready = connection.waitReadable(shutdown_.wakeUp(), static_cast<int>(left.count()));
    if (ready == Ready::kWoken || ready == Ready::kFailed) {
      return;
    }
  }
  if (request.empty()) {
    log_.request("locator " + peer + " closed without a request");
    return;
  }
  std::string service;
  std::string reply = locatorReply(request, ports_, &service);
  sendAll(connection, reply, shutdown_, deadline);
  size_t portLine = reply.find("Port=");
  std::string outcome = reply.compare(9, 3, "400") == 0 ? "bad request"
                        : portLine == std::string::npos
                            ? "no such service"
                            : reply.substr(portLine, reply.size() - portLine - 2);
  log_.request("locator " + peer + " " + quoted(service) + " " + outcome);
}

}  // namespace dmtevbus::simulator
