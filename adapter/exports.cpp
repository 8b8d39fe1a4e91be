// The library's eight exported functions. Each request function has one
// shape: run the request, then judge its HTTP status before its result.
// Outputs reach the caller only when the call succeeds: a reply that decodes
// under an HTTP status of 300 or more must not overwrite the caller's value.
#include "dmTEVBus.h"

#include "adapter/create_instance.h"
#include "adapter/status_mapping.h"
#include "client/resource_requests.h"
#include "client/target_connection.h"

using namespace dmtevbus;

namespace {

// Runs request with a copy of the caller's output (or none when the caller
// gave none) and hands the copy back only on success.
template <typename T, typename Request>
int32_t requestWithOutput(T* output, Request request) {
  int32_t httpStatus = 0;
  T answer = output != nullptr ? *output : T{};
  const int32_t result = request(output != nullptr ? &answer : nullptr, &httpStatus);
  const int32_t status = mapRequestStatus(httpStatus, result);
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
  return requestWithOutput(value, [&](uint32_t* answer, int32_t* httpStatus) {
    return requestGetConfigurationData(first, second, flag != 0, answer, httpStatus);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t value, uint8_t flag) {
  int32_t httpStatus = 0;
  const int32_t status = requestSetConfigurationData(first, second, flag != 0, value, &httpStatus);
  return mapRequestStatus(httpStatus, status);
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStartFirmwareDownload(uint32_t first) {
  int32_t httpStatus = 0;
  // The target must answer true or false; which one is not the host's concern.
  uint8_t accepted = 0;
  const int32_t status = requestStartFirmwareDownload(first, &accepted, &httpStatus);
  return mapRequestStatus(httpStatus, status);
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusWriteFirmware(uint32_t first, uint32_t count,
                                                            const int32_t* words) {
  int32_t httpStatus = 0;
  const int32_t status = requestWriteFirmware(first, words, count, &httpStatus);
  return mapRequestStatus(httpStatus, status);
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStopFirmwareDownload(uint32_t first) {
  int32_t httpStatus = 0;
  uint8_t accepted = 0;
  const int32_t status = requestStopFirmwareDownload(first, &accepted, &httpStatus);
  return mapRequestStatus(httpStatus, status);
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSupportsFirmwareDownload(uint32_t first,
                                                                       uint8_t* supported) {
  return requestWithOutput(supported, [&](uint8_t* answer, int32_t* httpStatus) {
    return requestSupportsFirmwareDownload(first, answer, httpStatus);
  });
}

}  // extern "C"
