/*
 * Answers one service-locator request. The first line must be GET, a percent-escaped path and an
 * HTTP/1.x version. The path is unescaped and loses one leading slash, and a known service name
 * whose port is set gets a 200 with a Port= line. Any other service gets a 404, and a malformed
 * line gets a 400. All replies are fixed HTTP/1.0 text, which locatorOutcome and locatorStatus
 * read back for the log and the request ring.
 */
#include "tools/simulator/locator/locator_reply.h"

namespace dmtevbus::simulator {

namespace {

const std::string kHttpService = "Qovant/Web Servers/QV System Web Server/http";
const std::string kHttpsService = "Qovant/Web Servers/QV System Web Server/https";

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
    // A % needs two more characters; for "a%4", i is 1 and i + 2 is 3, the size, so the escape is
    // broken.
    if (i + 2 >= text.size()) {
      return false;
    }
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return false;
    }
    // For "%2F", high is 2 and low is 15, giving 47, a slash.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

}  // namespace

std::string locatorReply(const std::string& request, const ServicePorts& ports,
                         std::string* serviceOut) {
  // "GET <escaped path> HTTP/1.x", the first line; header lines are ignored.
  std::string line = request.substr(0, request.find('\n'));
  // A CR before the LF is dropped, so that the version check ends at the version.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  size_t firstBlank = line.find(' ');
  size_t lastBlank = line.rfind(' ');
  // The first and last blanks split the line into method, path and version, so the path may hold
  // blanks; a line with a single blank has no path and is refused.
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
  // A service is named only when its port is set; an https query with no https port falls through
  // to the 404.
  if (service == kHttpService && ports.http) {
    return locatorPortReply(std::to_string(*ports.http));
  }
  if (service == kHttpsService && ports.https) {
    return locatorPortReply(std::to_string(*ports.https));
  }
  return kNotFound;
}

std::string locatorPortReply(const std::string& portText) {
  return kOk + "Port=" + portText + "\r\n";
}

std::string locatorOutcome(const std::string& reply) {
  // The 400 reply is recognised by its status line; any other reply without a Port= line is the
  // 404.
  if (reply.compare(0, 12, "HTTP/1.0 400") == 0) {
    return "bad request";
  }
  size_t portLine = reply.find("Port=");
  if (portLine == std::string::npos) {
    return "no such service";
  }
  size_t end = reply.find("\r\n", portLine);
  return reply.substr(portLine, end == std::string::npos ? std::string::npos : end - portLine);
}

int locatorStatus(const std::string& reply) {
  // The three digits after "HTTP/1.0 " are the status, for example 200 for kOk; a shorter reply or
  // one with any other start gives 0.
  return reply.size() >= 12 && reply.compare(0, 9, "HTTP/1.0 ") == 0 ? std::stoi(reply.substr(9, 3))
                                                                     : 0;
}

}  // namespace dmtevbus::simulator
