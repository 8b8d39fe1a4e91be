#include "tools/cli/status_text.h"

#include <dmTEVBus.h>

#include <climits>
#include <string>

namespace dmtevbus::cli {

namespace {

// A number the library never returns itself: its words are those of any
// target's own code.
constexpr int32_t kSomeTargetCode = INT32_MIN;

constexpr const char* kTargetCodeName = "target-code";

}  // namespace

StatusText describeStatus(int32_t status, StatusSource source) {
  // Only opening fails with -1 itself; from a request it is the target's
  // own code, which the catalogue (made for the eight functions too, whose
  // create returns -1) cannot tell from the status alone.
  int32_t wordsOf = status == DMTEVBUS_CREATE_FAILED && source == StatusSource::kRequest
                        ? kSomeTargetCode
                        : status;
  StatusText text{dmTEVBusStatusName(wordsOf), dmTEVBusStatusText(wordsOf)};
  // The catalogue's sentence for a target's code leaves the number to the
  // caller, who has it.
  if (text.name == kTargetCodeName) {
    text.sentence += " " + std::to_string(status);
  }
  return text;
}

std::string targetErrorSentence(int32_t httpStatus, bool timeLimited) {
  if (httpStatus >= 300) {
    return "the target's web server refused the request with HTTP status " +
           std::to_string(httpStatus);
  }
  if (httpStatus > 0) {
    // An error document without a code, under a status that is no refusal.
    return "the target refused the request with an error document that gives no code "
           "(HTTP status " +
           std::to_string(httpStatus) + ")";
  }
  if (!timeLimited) {
    return dmTEVBusStatusText(DMTEVBUS_TARGET_ERROR);
  }
  return "the target's web server refused the request with an HTTP status of 300 or more";
}

}  // namespace dmtevbus::cli
