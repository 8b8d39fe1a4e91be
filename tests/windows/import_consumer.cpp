// A host program linked against dmTEVBus.dll through its import library,
// as one built with the public header is: it links only if the import
// library binds the header's stdcall symbols to the DLL's plain exports.
// Run, it checks the calls that need no target.
#include <cstdio>

#include "dmTEVBus.h"

int main() {
  uint32_t value = 7;
  uint8_t supported = 9;
  const int32_t words[1] = {0};
  const bool good =
      dmTEVBusCreateInstance(nullptr) == DMTEVBUS_CREATE_FAILED &&
      dmTEVBusGetConfigurationData(1, 2, &value, 1) == DMTEVBUS_NOT_CREATED && value == 7 &&
      dmTEVBusSetConfigurationData(1, 2, 3, 0) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusSupportsFirmwareDownload(1, &supported) == DMTEVBUS_NOT_CREATED && supported == 9 &&
      dmTEVBusStartFirmwareDownload(1) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusWriteFirmware(1, 1, words) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusStopFirmwareDownload(1) == DMTEVBUS_NOT_CREATED && dmTEVBusDeleteInstance() == 0;
  // Every handle function's symbol, each on a null target or a refused text.
  dmTEVBusTarget* target = nullptr;
  const bool handlesGood =
      dmTEVBusOpenTarget("0127.0.0.1", 1000, &target) == DMTEVBUS_BAD_HOST_TEXT &&
      target == nullptr && dmTEVBusCloseTarget(nullptr) == 0 &&
      dmTEVBusSetTargetTimeout(nullptr, 1) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetGetConfigurationData(nullptr, 1, 2, &value, 1) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetSetConfigurationData(nullptr, 1, 2, 3, 0) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetSupportsFirmwareDownload(nullptr, 1, &supported) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetStartFirmwareDownload(nullptr, 1) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetWriteFirmware(nullptr, 1, 1, words) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetStopFirmwareDownload(nullptr, 1) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetFlash(nullptr, 1, 1, words, 0, 0, nullptr, nullptr) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetFlashEx(nullptr, 1, 1, words, nullptr, nullptr) == DMTEVBUS_NOT_CREATED &&
      dmTEVBusTargetLastHttpStatus(nullptr) == 0 &&
      dmTEVBusStatusName(DMTEVBUS_TIMED_OUT)[0] == 't' && dmTEVBusStatusText(-5)[0] != '\0';
  const bool allGood = good && handlesGood;
  std::printf("import consumer: %d passed, %d failed\n", allGood ? 1 : 0, allGood ? 0 : 1);
  return allGood ? 0 : 1;
}
