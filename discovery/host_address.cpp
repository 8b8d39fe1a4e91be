#include "discovery/host_address.h"

#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/host_lookup.h"

namespace dmtevbus {
namespace {

bool isDottedQuad(const char* host) {
  int parts[4] = {};
  if (std::sscanf(host, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
    return false;
  }
  for (const int part : parts) {
    if (part < 0 || part > 255) {
      return false;
    }
  }
  return true;
}

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Four decimal numbers 0..255 separated by single dots, no leading zeros,
// nothing else.
bool readStrictQuad(const char* text, uint32_t* addressOut) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') {
      return false;
    }
    if (!isDigit(*text) || (text[0] == '0' && isDigit(text[1]))) {
      return false;
    }
    uint32_t value = 0;
    int digits = 0;
    for (; isDigit(*text) && digits < 4; ++text, ++digits) {
      value = value * 10 + static_cast<uint32_t>(*text - '0');
    }
    if (digits > 3 || value > 255) {
      return false;
    }
    address = address << 8 | value;
  }
  if (*text != '\0') {
    return false;
  }
  *addressOut = address;
  return true;
}

// A label that only a number parser would take: all digits, or 0x and hex
// digits.
bool isNumberLabel(const char* label, std::size_t length) {
  std::size_t i = 0;
  bool hex = length > 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
  if (hex) {
    i = 2;
  }
  for (; i < length; ++i) {
    if (!(hex ? isHexDigit(label[i]) : isDigit(label[i]))) {
      return false;
    }
  }
  return true;
}

// Labels of letters, digits and hyphens, 1 to 63 long, not beginning or
// ending with a hyphen; one final dot allowed. The last label must not be a
// number, or the system's look-up would read the whole as an address.
bool isHostName(const char* text) {
  std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '.') {
    --length;
  }
  if (length == 0 || length > kMaxNameLength) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < length && text[end] != '.') {
      const char c = text[end];
      if (!isLetter(c) && !isDigit(c) && c != '-') {
        return false;
      }
      ++end;
    }
    const std::size_t labelLength = end - start;
    if (labelLength == 0 || labelLength > kMaxLabelLength || text[start] == '-' ||
        text[end - 1] == '-') {
      return false;
    }
    if (end == length) {
      return !isNumberLabel(text + start, labelLength);
    }
    start = end + 1;
  }
}

// Hexadecimal digits, colons and dots (an IPv4 tail), with two colons at
// least, in brackets or not.
bool looksLikeIpv6(const char* text) {
  std::size_t length = std::strlen(text);
  if (text[0] == '[' && length > 2 && text[length - 1] == ']') {
    ++text;
    length -= 2;
  }
  int colons = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == ':') {
      ++colons;
    } else if (!isHexDigit(text[i]) && text[i] != '.') {
      return false;
    }
  }
  return colons >= 2;
}

}  // namespace

HostText readHostText(const char* text, uint32_t* addressOut) {
  if (text == nullptr) {
    return HostText::kRefused;
  }
  if (text[0] == '\0') {
    *addressOut = resolveHostAddress(kLocalMachineHost);
    return HostText::kLocalMachine;
  }
  if (looksLikeIpv6(text)) {
    return HostText::kIpv6;
  }
  if (readStrictQuad(text, addressOut)) {
    return HostText::kAddress;
  }
  return isHostName(text) ? HostText::kName : HostText::kRefused;
}

uint32_t resolveHostAddress(const char* host) {
  if (host == nullptr || host[0] == '\0') {
    return platform::networkToHost32(platform::parseAddressText(kLocalMachineHost));
  }
  if (isDottedQuad(host)) {
    return platform::networkToHost32(platform::parseAddressText(host));
  }
  uint32_t found = 0;
  if (platform::lookUpHostAddress(host, &found)) {
    return platform::networkToHost32(found);
  }
  return platform::kNoAddress;
}

void formBaseUrl(const char* hostText, const char* scheme, uint16_t port, char* baseUrl,
                 std::size_t size) {
  const char* urlHost = hostText[0] == '\0' ? kLocalMachineHost : hostText;
  std::snprintf(baseUrl, size, "%s://%s:%hu", scheme, urlHost, port);
}

}  // namespace dmtevbus
