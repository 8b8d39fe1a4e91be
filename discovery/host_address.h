// Turns the host text the host application gave into an IPv4 address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmtevbus {

// The host text that an empty one stands for: this machine. The locator is
// asked there, and the base URL names it.
constexpr const char* kLocalMachineHost = "127.0.0.1";

// "https", "://", ":", five port digits and the terminator: the size of a
// base URL beyond its host text.
constexpr std::size_t kBaseUrlExtraLength = 15;

// Writes "scheme://host:port" for the host text the caller gave, an empty
// one naming this machine (a URL with no host reaches nothing).
void formBaseUrl(const char* hostText, const char* scheme, uint16_t port, char* baseUrl,
                 std::size_t size);

// The address in host byte order: 0x7F000001 for a null or empty text, a
// dotted quad of numbers 0..255 without a name look-up, otherwise the first
// address the look-up gives; platform::kNoAddress when there is none (also
// the value of the text 255.255.255.255: callers do not tell them apart).
uint32_t resolveHostAddress(const char* host);

// What a host text given to a target handle is. Stricter than
// resolveHostAddress, whose reading the eight exports keep: a text the
// system's parser would read as octal, hexadecimal or fewer than four parts
// (0127.0.30.1, 127.0.30.010, 0x7f.1, 127.1) is refused rather than taken
// for another machine.
enum class HostText {
  kLocalMachine,  // empty: this machine
  kAddress,       // four decimal numbers 0..255 without leading zeros
  kName,          // letters, digits and hyphens in dot-separated labels
  kIpv6,          // an IPv6 address, bracketed or not
  kRefused,       // anything else, white space included
};

// addressOut (host byte order) is written for kLocalMachine and kAddress.
HostText readHostText(const char* text, uint32_t* addressOut);

}  // namespace dmtevbus
