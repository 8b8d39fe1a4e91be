#include "adapter/target.h"

#include "adapter/status_mapping.h"
#include "client/resource_requests.h"
#include "client/status.h"

namespace dmtevbus {
namespace {

dmTEVBusTarget theDefaultTarget;

// The one shape of the six requests: run the request with the address of an
// HTTP status that stays 0 until a reply arrives, keep that status for
// dmTEVBusTargetLastHttpStatus, then judge it before the request's result.
template <typename Request>
int32_t runRequest(dmTEVBusTarget& target, Request request) {
  int32_t httpStatus = 0;
  const int32_t result = request(&httpStatus);
  target.lastHttpStatus.store(httpStatus, std::memory_order_relaxed);
  return target.isHandle ? mapHandleRequestStatus(httpStatus, result)
                         : mapRequestStatus(httpStatus, result);
}

// Runs request with a copy of the caller's output (or none when the caller
// gave none) and hands the copy back only on success: a reply that decodes
// under an HTTP status of 300 or more must not overwrite the caller's value.
template <typename T, typename Request>
int32_t runRequest(dmTEVBusTarget& target, T* output, Request request) {
  T answer = output != nullptr ? *output : T{};
  const int32_t status = runRequest(target, [&](int32_t* httpStatus) {
    return request(output != nullptr ? &answer : nullptr, httpStatus);
  });
  if (status == 0 && output != nullptr) {
    *output = answer;
  }
  return status;
}

// Start and stop decode the target's true or false into a byte of their
// own. The eight drop it, as they always have; on a handle a false is a
// refusal, never success.
int32_t judgeAnswer(const dmTEVBusTarget& target, int32_t status, uint8_t accepted) {
  return status == kStatusSuccess && target.isHandle && accepted == 0 ? kStatusDownloadRefused
                                                                      : status;
}

}  // namespace

dmTEVBusTarget& defaultTarget() {
  return theDefaultTarget;
}

int32_t targetGetConfigurationData(dmTEVBusTarget& target, uint32_t first, uint32_t second,
                                   uint32_t* value, uint8_t flag) {
  return runRequest(target, value, [&](uint32_t* answer, int32_t* httpStatus) {
    return requestGetConfigurationData(target.connection, first, second, flag != 0, answer,
                                       httpStatus);
  });
}

int32_t targetSetConfigurationData(dmTEVBusTarget& target, uint32_t first, uint32_t second,
                                   uint32_t value, uint8_t flag) {
  return runRequest(target, [&](int32_t* httpStatus) {
    return requestSetConfigurationData(target.connection, first, second, flag != 0, value,
                                       httpStatus);
  });
}

int32_t targetStartFirmwareDownload(dmTEVBusTarget& target, uint32_t first) {
  uint8_t accepted = 0;
  const int32_t status = runRequest(target, [&](int32_t* httpStatus) {
    return requestStartFirmwareDownload(target.connection, first, &accepted, httpStatus);
  });
  return judgeAnswer(target, status, accepted);
}

int32_t targetWriteFirmware(dmTEVBusTarget& target, uint32_t first, uint32_t count,
                            const int32_t* words) {
  return runRequest(target, [&](int32_t* httpStatus) {
    // The eight build their bodies with cJSON as they always have; a
    // handle sends the same text written without the tree.
    return target.isHandle
               ? requestWriteFirmwareDirect(target.connection, first, words, count, httpStatus)
               : requestWriteFirmware(target.connection, first, words, count, httpStatus);
  });
}

int32_t targetStopFirmwareDownload(dmTEVBusTarget& target, uint32_t first) {
  uint8_t accepted = 0;
  const int32_t status = runRequest(target, [&](int32_t* httpStatus) {
    return requestStopFirmwareDownload(target.connection, first, &accepted, httpStatus);
  });
  return judgeAnswer(target, status, accepted);
}

int32_t targetSupportsFirmwareDownload(dmTEVBusTarget& target, uint32_t first, uint8_t* supported) {
  return runRequest(target, supported, [&](uint8_t* answer, int32_t* httpStatus) {
    return requestSupportsFirmwareDownload(target.connection, first, answer, httpStatus);
  });
}

}  // namespace dmtevbus
