// Status codes of every internal operation, in the one code space the host
// sees: adapter/status_mapping.cpp ties each to its macro in dmTEVBus.h. 0 is
// success; besides these, a target's own error code (from its error
// document) and a positive libcurl result code (an option or query libcurl
// refused; see refusedCallStatus) travel as a status unchanged.
#pragma once

#include <cstdint>

namespace dmtevbus {

constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusTransferFailed = -52003;
constexpr int32_t kStatusBadData = -52005;
constexpr int32_t kStatusTimedOut = -52007;
constexpr int32_t kStatusAborted = -52023;
constexpr int32_t kStatusConnectFailed = -52024;

// A request while no connection is open. The number is the one libcurl
// gives for a null handle, which hosts have always seen here; the client
// says it itself, before libcurl is asked.
constexpr int32_t kStatusNotCreated = 43;

// Only the target handles return these, each as itself (a time-out from
// the eight is kStatusTargetError); the eight return kStatusTargetBusy too,
// for a call made while another on the default target still runs.
constexpr int32_t kStatusTargetBusy = -52030;
constexpr int32_t kStatusNoLocator = -52031;
constexpr int32_t kStatusNoWebServer = -52032;
constexpr int32_t kStatusHostNotFound = -52033;
constexpr int32_t kStatusBadHostText = -52034;
constexpr int32_t kStatusIpv6NotSupported = -52035;
constexpr int32_t kStatusOutOfMemory = -52036;
constexpr int32_t kStatusFirmwareNotSupported = -52037;
// A start or stop answered false, and an error document without a usable
// code of its own: a refusal is never success on a handle.
constexpr int32_t kStatusDownloadRefused = -52038;
constexpr int32_t kStatusTargetRefused = -52039;

// Only the exported functions produce these three.
constexpr int32_t kStatusCreateFailed = -1;
constexpr int32_t kStatusTargetError = -70229;
constexpr int32_t kStatusInvalidValue = -77086;

}  // namespace dmtevbus
