#include "tools/simulator/control/control_guard.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace dmtevbus::simulator {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    return "";
  }
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool isDecimal(const std::string& text, size_t mostDigits) {
  return !text.empty() && text.size() <= mostDigits &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// A Host header's name and port text ("" when it names no port).
void splitHost(const std::string& host, std::string& name, std::string& port) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || (host[0] == '[' && host.back() == ']')) {
    name = host;
    port.clear();
    return;
  }
  name = host.substr(0, colon);
  port = host.substr(colon + 1);
}

bool isLoopbackName(const std::string& name) {
  return name == "localhost" || name == "[::1]" || isLoopbackAddress(name);
}

bool hostAllowed(const std::string& host, const ControlAccess& access) {
  if (host.empty()) {
    return false;
  }
  std::string name;
  std::string port;
  splitHost(lowered(host), name, port);
  if (!port.empty() && !isDecimal(port, 5)) {
    return false;
  }
  const bool ownPort = port == std::to_string(access.port);
  if (name == access.address && ownPort) {
    return true;
  }
  // Listening on every address, it answers to each of them; a name that
  // resolves here is still refused, as it would be what a rebinding page
  // sends.
  if (access.address == "0.0.0.0" && ownPort && isDottedAddress(name)) {
    return true;
  }
  // A loopback name can only come from this machine (a port forward may
  // change the port).
  return isLoopbackName(name);
}

// Compares in a time that depends on the expected text's length only, so
// that the time taken tells nothing about how much of a guess was right.
bool sameSecret(const std::string& given, const std::string& expected) {
  volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const char other = i < given.size() ? given[i] : '\0';
    difference = difference | static_cast<unsigned char>(expected[i] ^ other);
  }
  return difference == 0;
}

// "Bearer TOKEN" with the scheme in any case, as HTTP's schemes are, and
// one or more spaces before the token.
bool bearerTokenMatches(const std::string& credentials, const std::string& token) {
  const size_t space = credentials.find(' ');
  if (space == std::string::npos || lowered(credentials.substr(0, space)) != "bearer") {
    return false;
  }
  const size_t begin = credentials.find_first_not_of(' ', space);
  return sameSecret(begin == std::string::npos ? "" : credentials.substr(begin), token);
}

bool declaresBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) {
    return true;
  }
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

bool isJson(const std::string& contentType) {
  return lowered(trimmed(contentType.substr(0, contentType.find(';')))) == "application/json";
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  return isDottedAddress(address) && address.rfind("127.", 0) == 0;
}

bool isDottedAddress(const std::string& address) {
  size_t begin = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = part < 3 ? address.find('.', begin) : address.size();
    if (end == std::string::npos) {
      return false;
    }
    const std::string octet = address.substr(begin, end - begin);
    if (!isDecimal(octet, 3) || std::stoi(octet) > 255) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

std::optional<ControlRefusal> controlRefusal(const httplib::Request& req,
                                             const ControlAccess& access) {
  if (req.get_header_value_count("Host") != 1 ||
      !hostAllowed(req.get_header_value("Host"), access)) {
    return ControlRefusal{421, "the request must name this server as " + access.address + ":" +
                                   std::to_string(access.port) + " or by a loopback name"};
  }
  if (req.has_header("Origin") && (req.get_header_value_count("Origin") != 1 ||
                                   lowered(req.get_header_value("Origin")) !=
                                       "http://" + lowered(req.get_header_value("Host")))) {
    return ControlRefusal{403, "requests from another origin are refused"};
  }
  if (!access.token.empty() && req.path.rfind("/api/", 0) == 0 &&
      (req.get_header_value_count("Authorization") != 1 ||
       !bearerTokenMatches(req.get_header_value("Authorization"), access.token))) {
    return ControlRefusal{401, "the control API needs the token: Authorization: Bearer TOKEN"};
  }
  if (declaresBody(req) && !isJson(req.get_header_value("Content-Type"))) {
    return ControlRefusal{415, "the body must be application/json"};
  }
  return std::nullopt;
}

std::string openControlWarning(const std::string& address, uint16_t port, bool hasToken) {
  if (hasToken || isLoopbackAddress(address)) {
    return "";
  }
  return "warning: the control API on " + address + ":" + std::to_string(port) +
         " has no token: every machine that can reach " +
         (address == "0.0.0.0" ? "this machine" : address) +
         " can change its values, put faults in force and reset it; give "
         "--control-token-file or listen on a loopback address";
}

}  // namespace dmtevbus::simulator
