// The library's eight exported functions. Each request function has one
// shape: run the request, then judge its HTTP status before its result.
#include "dmTEVBus.h"

#include "adapter/create_instance.h"
#include "adapter/status_mapping.h"
#include "client/resource_requests.h"
#include "client/target_connection.h"

using namespace dmtevbus;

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
  int32_t httpStatus = 0;
  const int32_t status = requestGetConfigurationData(first, second, flag != 0, value, &httpStatus);
  return mapRequestStatus(httpStatus, status);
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
  int32_t httpStatus = 0;
  const int32_t status = requestSupportsFirmwareDownload(first, supported, &httpStatus);
  return mapRequestStatus(httpStatus, status);
}

}  // extern "C"
