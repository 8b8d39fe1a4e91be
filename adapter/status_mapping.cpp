#include "adapter/status_mapping.h"

#include "client/status.h"

namespace dmtevbus {

int32_t mapCreateStatus(int32_t status) {
  if (status == kStatusTimedOut) {
    return kStatusTargetError;
  }
  if (status == kStatusBadData) {
    return kStatusInvalidValue;
  }
  return status;
}

int32_t mapRequestStatus(int32_t httpStatus, int32_t status) {
  if (httpStatus >= 300) {
    return kStatusTargetError;
  }
  if (status == kStatusSuccess) {
    return kStatusSuccess;
  }
  return mapCreateStatus(status);
}

}  // namespace dmtevbus
