// Turns internal statuses into what the host sees.
#pragma once

#include <cstdint>

namespace dmtevbus {

// The result of openConnection at create: time-outs and bad data take their
// exported form, everything else passes through.
int32_t mapCreateStatus(int32_t status);

// The result of a request: an HTTP status of 300 or more always wins; then
// success, time-out and bad data take their exported form, and everything
// else (a target's code, a transfer failure, a libcurl code) passes through.
int32_t mapRequestStatus(int32_t httpStatus, int32_t status);

// The same for a target handle, which tells a time-out as itself.
int32_t mapHandleRequestStatus(int32_t httpStatus, int32_t status);

}  // namespace dmtevbus
