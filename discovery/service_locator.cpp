#include "discovery/service_locator.h"

#include <cstdio>
#include <cstring>

#include "discovery/host_address.h"
#include "discovery/timed_socket.h"
#include "platform/memory.h"
#include "platform/tick.h"

namespace dmtevbus {
namespace {

constexpr char kRequestFormat[] = "GET %s HTTP/1.0\r\n\r\n";
// What the format adds to the escaped path, with the NUL.
constexpr std::size_t kRequestExtraSize = sizeof "GET  HTTP/1.0\r\n\r\n";

constexpr char kMappingPrefix[] = "Mapping=";
constexpr char kPortPrefix[] = "Port=";

struct Service {
  const char* path;
  const char* scheme;  // written with its NUL
};

constexpr Service kHttpsService = {"/Qovant/Web Servers/QV System Web Server/https", "https"};
constexpr Service kHttpService = {"/Qovant/Web Servers/QV System Web Server/http", "http"};

constexpr LocatorExchangeLimits kExchangeLimits = {kLocatorExchangeTimeoutMs,
                                                   kLocatorExchangeByteLimit};
LocatorExchangeLimits exchangeLimits = kExchangeLimits;

bool beginsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// The number at the start of text read as atoi reads it (white space, an
// optional sign, decimal digits), cut to its low 16 bits.
uint16_t portFromText(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = static_cast<uint16_t>(value * 10u + static_cast<uint16_t>(*text - '0'));
  }
  return negative ? static_cast<uint16_t>(0u - value) : value;
}

// Reads reply lines until the first that names a port; 0 when none does.
uint16_t readPortLine(TimedSocket& socket) {
  char line[kReplyLineSize];
  while (socket.readLine(line, kReplyLineSize, kLocatorTimeoutMs)) {
    if (beginsWith(line, kMappingPrefix)) {
      return portFromText(line + std::strlen(kMappingPrefix));
    }
    if (beginsWith(line, kPortPrefix)) {
      return portFromText(line + std::strlen(kPortPrefix));
    }
  }
  return 0;
}

// The end of a whole query's time, if it has one.
struct QueryBound {
  bool limited;
  uint32_t deadline;  // tick count
};

constexpr QueryBound kUnbounded = {false, 0};

// timeoutMs, or less when the query's time ends sooner (0 once it has).
int32_t within(const QueryBound& bound, int32_t timeoutMs) {
  if (!bound.limited) {
    return timeoutMs;
  }
  const auto left = static_cast<int32_t>(bound.deadline - platform::tickCountMs());
  if (left <= 0) {
    return 0;
  }
  return left < timeoutMs ? left : timeoutMs;
}

bool hasRunOut(const QueryBound& bound) {
  return bound.limited && within(bound, 1) == 0;
}

uint16_t queryServicePortAt(uint32_t address, const char* servicePath, bool* requestSentOut,
                            const QueryBound& bound, bool* noMemoryOut = nullptr);

// Where the host text is resolved: afresh for every attempt of the
// unbounded query, once beforehand for the bounded one.
struct QueryTarget {
  const char* host;  // resolved when not null
  uint32_t address;
};

// The port found for the service, or 0; the result of findWebServerPort
// when none is.
LocatorResult askService(const QueryTarget& target, const Service& service, uint16_t* portOut,
                         const QueryBound& bound) {
  bool requestSent = false;
  bool noMemory = false;
  const uint32_t address =
      target.host != nullptr ? resolveHostAddress(target.host) : target.address;
  *portOut = queryServicePortAt(address, service.path, &requestSent, bound, &noMemory);
  if (noMemory) {
    return LocatorResult::kOutOfMemory;
  }
  if (*portOut == 0 && hasRunOut(bound)) {
    return LocatorResult::kTimedOut;
  }
  if (!requestSent) {
    return LocatorResult::kLocatorUnreachable;
  }
  return *portOut != 0 ? LocatorResult::kFound : LocatorResult::kNoWebServerPort;
}

uint16_t queryServicePortAt(uint32_t address, const char* servicePath, bool* requestSentOut,
                            const QueryBound& bound, bool* noMemoryOut) {
  TimedSocket socket;
  uint16_t port = 0;
  bool requestSent = false;
  char* escaped = nullptr;
  char* request = nullptr;

  if (servicePath != nullptr) {
    escaped = escapeServicePath(servicePath[0] == '/' ? servicePath + 1 : servicePath);
  }
  const std::size_t requestSize = escaped != nullptr ? std::strlen(escaped) + kRequestExtraSize : 0;
  if (escaped != nullptr) {
    request = static_cast<char*>(platform::allocateMemory(requestSize));
  }
  if (request != nullptr) {
    std::snprintf(request, requestSize, kRequestFormat, escaped);
    if (socket.connectWithin(address, kServiceLocatorPort, within(bound, kLocatorTimeoutMs))) {
      const bool sent = socket.sendText(request, within(bound, kLocatorTimeoutMs));
      // Each line and each drained byte has a time-out of its own; only
      // this bound ends a locator that keeps sending.
      socket.limitReceiving(exchangeLimits.byteLimit, within(bound, exchangeLimits.timeoutMs));
      if (sent) {
        requestSent = true;
        port = readPortLine(socket);
      }
      socket.finish();
    }
  }
  if (noMemoryOut != nullptr) {
    // The escaped path or the request text could not be built.
    *noMemoryOut = servicePath != nullptr && request == nullptr;
  }
  platform::freeMemory(request);
  platform::freeMemory(escaped);
  if (requestSentOut != nullptr) {
    *requestSentOut = requestSent;
  }
  return port;
}

LocatorResult findPort(const QueryTarget& target, int32_t mode, uint16_t* portOut, char* schemeOut,
                       const QueryBound& bound);

}  // namespace

uint16_t queryServicePort(const char* host, const char* servicePath, bool* requestSentOut) {
  return queryServicePortAt(resolveHostAddress(host), servicePath, requestSentOut, kUnbounded);
}

void setLocatorExchangeLimits(const LocatorExchangeLimits* limits) {
  exchangeLimits = limits ? *limits : kExchangeLimits;
}

LocatorResult findWebServerPort(const char* host, int32_t mode, uint16_t* portOut,
                                char* schemeOut) {
  if (host == nullptr) {
    return LocatorResult::kBadQueryArgument;
  }
  return findPort({host, 0}, mode, portOut, schemeOut, kUnbounded);
}

LocatorResult findWebServerPortWithin(uint32_t address, int32_t mode, uint16_t* portOut,
                                      char* schemeOut, int32_t timeoutMs) {
  QueryBound bound = kUnbounded;
  if (timeoutMs >= 0) {
    bound = {true, platform::tickCountMs() + static_cast<uint32_t>(timeoutMs)};
  }
  return findPort({nullptr, address}, mode, portOut, schemeOut, bound);
}

namespace {

LocatorResult findPort(const QueryTarget& target, int32_t mode, uint16_t* portOut, char* schemeOut,
                       const QueryBound& bound) {
  const Service* first = nullptr;
  const Service* second = nullptr;
  switch (mode) {
    case kHttpsThenHttp:
      first = &kHttpsService;
      second = &kHttpService;
      break;
    case kHttpThenHttps:
      first = &kHttpService;
      second = &kHttpsService;
      break;
    case kHttpsOnly:
      first = &kHttpsService;
      break;
    case kHttpOnly:
      first = &kHttpService;
      break;
    default:
      return LocatorResult::kBadQueryArgument;
  }
  if (portOut == nullptr || (schemeOut == nullptr && second != nullptr)) {
    return LocatorResult::kBadQueryArgument;
  }

  uint16_t port = 0;
  const Service* answered = first;
  LocatorResult result = askService(target, *first, &port, bound);
  if (result == LocatorResult::kNoWebServerPort && second != nullptr) {
    answered = second;
    result = askService(target, *second, &port, bound);
  }
  if (result != LocatorResult::kFound) {
    return result;
  }
  *portOut = port;
  if (schemeOut != nullptr) {
    std::memcpy(schemeOut, answered->scheme, std::strlen(answered->scheme) + 1);
  }
  return LocatorResult::kFound;
}

}  // namespace
}  // namespace dmtevbus
