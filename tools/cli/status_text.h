// Turns a library status into a sentence a user can act on.
#pragma once

#include <cstdint>
#include <string>

namespace dmtevbus::cli {

// The sentence for a status returned by any of the library's functions:
// the library's own codes, a target's error code (any other negative value)
// or an HTTP library code (any other positive value).
std::string describeStatus(int32_t status);

}  // namespace dmtevbus::cli
