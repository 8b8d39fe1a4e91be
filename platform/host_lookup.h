// IPv4 address texts and name look-up, in the role inet_addr and
// gethostbyname play on Windows. Addresses are in network byte order.
#pragma once

#include <cstdint>

namespace dmtevbus::platform {

// What the system's text parser gives for a text that is no address (all
// ones, the same in either byte order); resolveHostAddress gives it for a
// name that does not resolve, and nothing is ever connected to it.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// The address a dotted text stands for in the forms inet_addr accepts;
// kNoAddress for anything else.
uint32_t parseAddressText(const char* text);

// The first IPv4 address of a host name; false when the look-up fails or
// gives none.
bool lookUpHostAddress(const char* name, uint32_t* addressOut);

// Test seam: replaces the look-up; nullptr restores the system's.
void setHostLookup(bool (*lookUp)(const char* name, uint32_t* addressOut));

// For the implementations: the system's own look-up, which
// lookUpHostAddress calls unless a test replaced it.
bool systemLookUpHostAddress(const char* name, uint32_t* addressOut);

}  // namespace dmtevbus::platform
