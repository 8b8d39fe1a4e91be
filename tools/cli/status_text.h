// Turns a library status into a sentence a user can act on, and a short name
// for scripts. Both come from the library's status catalogue
// (dmTEVBusStatusName, dmTEVBusStatusText), which every front end shares.
#pragma once

#include <cstdint>
#include <string>

namespace dmtevbus::cli {

// Which function returned the status: -1 means one thing from opening the
// target and another from a request.
enum class StatusSource { kCreate, kRequest };

struct StatusText {
  std::string name;      // e.g. "target-error", "target-code"
  std::string sentence;  // without a full stop, to follow "what failed: "
};

// The text for a status returned by a target handle's functions: the
// library's own codes, a target's error code (any other negative value) or
// either a libcurl code or a target's code (any other positive value).
StatusText describeStatus(int32_t status, StatusSource source);

// The sentence for a target-error, worded from what the caller knows: the
// reply's HTTP status (0: no reply came) and whether the request had a time
// limit. The catalogue's sentence covers every case; this one names the
// status, and leaves out the connect limit that only a request without a
// time limit of the caller's can reach.
std::string targetErrorSentence(int32_t httpStatus, bool timeLimited);

}  // namespace dmtevbus::cli
