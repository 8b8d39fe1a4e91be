// Status codes of every internal operation. 0 is success; a target's own
// error code or a positive libcurl result code may also travel as a status.
#pragma once

#include <cstdint>

namespace dmtevbus {

constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusTransferFailed = -52003;
constexpr int32_t kStatusBadData = -52005;
constexpr int32_t kStatusTimedOut = -52007;
constexpr int32_t kStatusAborted = -52023;
constexpr int32_t kStatusConnectFailed = -52024;

// Only the exported functions produce these three.
constexpr int32_t kStatusCreateFailed = -1;
constexpr int32_t kStatusTargetError = -70229;
constexpr int32_t kStatusInvalidValue = -77086;

}  // namespace dmtevbus
