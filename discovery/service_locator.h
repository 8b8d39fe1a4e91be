// Asks the target's service locator (TCP 3580) on which port its web server
// serves http or https. The caller holds a WinsockUsers acquisition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmtevbus {

constexpr uint16_t kServiceLocatorPort = 3580;
constexpr int32_t kLocatorTimeoutMs = 5000;
constexpr int32_t kReplyLineSize = 1024;

// Bounds of what one exchange receives once its request is sent, reply and
// drain together: far above what a locator needs (a few lines within
// milliseconds), so that only a locator that never stops sending, or
// trickles, meets them. Twice the drain's wait for one byte, so that a
// locator that answers and then falls silent still ends the drain 60 s
// after its last byte.
constexpr int32_t kLocatorExchangeTimeoutMs = 120000;
constexpr int32_t kLocatorExchangeByteLimit = 1 << 20;

// Test seam: other bounds for the exchanges from now on; nullptr restores
// the two above.
struct LocatorExchangeLimits {
  int32_t timeoutMs;
  int32_t byteLimit;
};
void setLocatorExchangeLimits(const LocatorExchangeLimits* limits);

// Order in which findWebServerPort asks for the two services.
constexpr int32_t kHttpsThenHttp = 0;
constexpr int32_t kHttpThenHttps = 1;
constexpr int32_t kHttpsOnly = 2;
constexpr int32_t kHttpOnly = 3;

// Results of findWebServerPort, signed 32-bit. A type of their own, so that
// they are never taken for statuses: -1 here is not kStatusCreateFailed,
// into which creation turns every result but kFound.
enum class LocatorResult : int32_t {
  kFound = 0,
  kLocatorUnreachable = -1,  // the attempt just made did not reach the locator
  kNoWebServerPort = -2,     // every request arrived, none gave a port
  kBadQueryArgument = -3,    // a required argument is null or the mode unknown
  kTimedOut = -4,            // findWebServerPortWithin only: its time ran out
  kOutOfMemory = -5,         // the request could not be built: no memory
};

// Percent-escapes every byte but ASCII letters and digits. The caller frees
// the result with platform::freeMemory; null for a null text or no memory.
char* escapeServicePath(const char* text);

// One exchange with the locator for one service: the port, or 0 for none.
uint16_t queryServicePort(const char* host, const char* servicePath, bool* requestSentOut);

// What schemeOut must hold: "https" and its terminator.
constexpr std::size_t kSchemeCapacity = 6;

// schemeOut receives "http" or "https" (kSchemeCapacity bytes); it may be null in
// the two single-service modes. Outputs are written only on success.
LocatorResult findWebServerPort(const char* host, int32_t mode, uint16_t* portOut, char* schemeOut);

// The same query at an address already resolved (host byte order), with
// every wait of both exchanges, drains included, ending timeoutMs after the
// call began (negative: only the bounds above). Once that time has run out
// without a port the result is kTimedOut.
LocatorResult findWebServerPortWithin(uint32_t address, int32_t mode, uint16_t* portOut,
                                      char* schemeOut, int32_t timeoutMs);

}  // namespace dmtevbus
