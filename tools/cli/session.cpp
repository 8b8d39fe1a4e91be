#include "tools/cli/session.h"

#include <dmTEVBus.h>

namespace dmtevbus::cli {

Session::~Session() {
  if (created_) {
    dmTEVBusDeleteInstance();
  }
}

int32_t Session::create(const std::string& host) {
  int32_t status = dmTEVBusCreateInstance(host.c_str());
  created_ = created_ || status == DMTEVBUS_SUCCESS;
  return status;
}

int32_t Session::get(uint32_t first, uint32_t second, bool flag, uint32_t& value) {
  return dmTEVBusGetConfigurationData(first, second, &value, flag ? 1 : 0);
}

int32_t Session::set(uint32_t first, uint32_t second, uint32_t value, bool flag) {
  return dmTEVBusSetConfigurationData(first, second, value, flag ? 1 : 0);
}

int32_t Session::supportsFirmware(uint32_t first, bool& supported) {
  uint8_t answer = 0;
  int32_t status = dmTEVBusSupportsFirmwareDownload(first, &answer);
  if (status == DMTEVBUS_SUCCESS) {
    supported = answer != 0;
  }
  return status;
}

int32_t Session::startFirmware(uint32_t first) {
  return dmTEVBusStartFirmwareDownload(first);
}

int32_t Session::writeFirmware(uint32_t first, const int32_t* words, uint32_t count) {
  return dmTEVBusWriteFirmware(first, count, words);
}

int32_t Session::stopFirmware(uint32_t first) {
  return dmTEVBusStopFirmwareDownload(first);
}

}  // namespace dmtevbus::cli
