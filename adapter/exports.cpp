// The library's eight exported functions. The six request functions have one
// shape (runRequest): run the request, then judge its HTTP status before its
// result. Outputs reach the caller only when the call succeeds: a reply that
// decodes under an HTTP status of 300 or more must not overwrite the
// caller's value.
#include "dmTEVBus.h"

#include "adapter/create_instance.h"
#include "adapter/status_catalogue.h"
#include "adapter/status_mapping.h"
#include "client/resource_requests.h"
#include "client/target_connection.h"

using namespace dmtevbus;

namespace {

// The one shape of the six request functions: run the request with the
// address of an HTTP status that stays 0 until a reply arrives, then judge
// that status before the request's result.
template <typename Request>
int32_t runRequest(Request request) {
  int32_t httpStatus = 0;
  const int32_t result = request(&httpStatus);
  return mapRequestStatus(httpStatus, result);
}

// Runs request with a copy of the caller's output (or none when the caller
// gave none) and hands the copy back only on success.
template <typename T, typename Request>
int32_t runRequest(T* output, Request request) {
  T answer = output != nullptr ? *output : T{};
  const int32_t status = runRequest([&](int32_t* httpStatus) {
    return request(output != nullptr ? &answer : nullptr, httpStatus);
  });
  if (status == 0 && output != nullptr) {
    *output = answer;
  }
  return status;
}

}  // namespace

extern "C" {

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusCreateInstance(const char* hostName) {
  return createInstance(hostName);
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusDeleteInstance(void) {
  closeConnection();
  return 0;
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusGetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t* value, uint8_t flag) {
  return runRequest(value, [&](uint32_t* answer, int32_t* httpStatus) {
    return requestGetConfigurationData(first, second, flag != 0, answer, httpStatus);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t value, uint8_t flag) {
  return runRequest([&](int32_t* httpStatus) {
    return requestSetConfigurationData(first, second, flag != 0, value, httpStatus);
  });
}

// Start and stop decode the target's true or false into a byte of their own
// and drop it: which one it was is not the host's concern.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStartFirmwareDownload(uint32_t first) {
  uint8_t accepted = 0;
  return runRequest([&](int32_t* httpStatus) {
    return requestStartFirmwareDownload(first, &accepted, httpStatus);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusWriteFirmware(uint32_t first, uint32_t count,
                                                            const int32_t* words) {
  return runRequest(
      [&](int32_t* httpStatus) { return requestWriteFirmware(first, words, count, httpStatus); });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStopFirmwareDownload(uint32_t first) {
  uint8_t accepted = 0;
  return runRequest([&](int32_t* httpStatus) {
    return requestStopFirmwareDownload(first, &accepted, httpStatus);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSupportsFirmwareDownload(uint32_t first,
                                                                       uint8_t* supported) {
  return runRequest(supported, [&](uint8_t* answer, int32_t* httpStatus) {
    return requestSupportsFirmwareDownload(first, answer, httpStatus);
  });
}

DMTEVBUS_EXPORT const char* DMTEVBUS_CALL dmTEVBusStatusName(int32_t status) {
  return statusName(status);
}

DMTEVBUS_EXPORT const char* DMTEVBUS_CALL dmTEVBusStatusText(int32_t status) {
  return statusText(status);
}

}  // extern "C"
