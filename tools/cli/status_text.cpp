#include "tools/cli/status_text.h"

#include <dmTEVBus.h>

#include <climits>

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

}  // namespace dmtevbus::cli
