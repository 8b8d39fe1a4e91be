/*
 * Keeps the exported macros and internal constants as one code space, checked at compile time, and
 * maps results for the host in layers. mapCreateStatus rewrites time-outs and bad data;
 * mapRequestStatus lets an HTTP status of 300 or more decide first and then falls back to it;
 * mapHandleRequestStatus catches a time-out before that fallback.
 */
#include "adapter/status_mapping.h"

#include "adapter/include/dmTEVBus.h"
#include "client/status.h"

namespace dmtevbus {

// The header's macros are the statuses the host sees; they and the internal
// constants are one code space and must not drift apart.
static_assert(DMTEVBUS_SUCCESS == kStatusSuccess);
static_assert(DMTEVBUS_CREATE_FAILED == kStatusCreateFailed);
static_assert(DMTEVBUS_TARGET_ERROR == kStatusTargetError);
static_assert(DMTEVBUS_INVALID_VALUE == kStatusInvalidValue);
static_assert(DMTEVBUS_TRANSFER_FAILED == kStatusTransferFailed);
static_assert(DMTEVBUS_ABORTED == kStatusAborted);
static_assert(DMTEVBUS_CONNECT_FAILED == kStatusConnectFailed);
static_assert(DMTEVBUS_NOT_CREATED == kStatusNotCreated);
static_assert(DMTEVBUS_TIMED_OUT == kStatusTimedOut);
static_assert(DMTEVBUS_TARGET_BUSY == kStatusTargetBusy);
static_assert(DMTEVBUS_NO_LOCATOR == kStatusNoLocator);
static_assert(DMTEVBUS_NO_WEB_SERVER == kStatusNoWebServer);
static_assert(DMTEVBUS_HOST_NOT_FOUND == kStatusHostNotFound);
static_assert(DMTEVBUS_BAD_HOST_TEXT == kStatusBadHostText);
static_assert(DMTEVBUS_IPV6_NOT_SUPPORTED == kStatusIpv6NotSupported);
static_assert(DMTEVBUS_OUT_OF_MEMORY == kStatusOutOfMemory);
static_assert(DMTEVBUS_FIRMWARE_NOT_SUPPORTED == kStatusFirmwareNotSupported);
static_assert(DMTEVBUS_DOWNLOAD_REFUSED == kStatusDownloadRefused);
static_assert(DMTEVBUS_TARGET_REFUSED == kStatusTargetRefused);

int32_t mapCreateStatus(int32_t status) {
  // A time-out becomes a target error, so the default target never reports kStatusTimedOut from
  // here.
  if (status == kStatusTimedOut) {
    return kStatusTargetError;
  }
  if (status == kStatusBadData) {
    return kStatusInvalidValue;
  }
  return status;
}

int32_t mapRequestStatus(int32_t httpStatus, int32_t status) {
  // With no reply the status stays 0 and the internal status decides; a 404 gives a target error
  // even when the transfer succeeded.
  if (httpStatus >= 300) {
    return kStatusTargetError;
  }
  if (status == kStatusSuccess) {
    return kStatusSuccess;
  }
  return mapCreateStatus(status);
}

int32_t mapHandleRequestStatus(int32_t httpStatus, int32_t status) {
  // Checked first because mapRequestStatus would turn this time-out into kStatusTargetError.
  if (httpStatus < 300 && status == kStatusTimedOut) {
    return kStatusTimedOut;
  }
  return mapRequestStatus(httpStatus, status);
}

}  // namespace dmtevbus
