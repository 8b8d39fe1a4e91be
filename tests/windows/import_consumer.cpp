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
  std::printf("import consumer: %d passed, %d failed\n", good ? 1 : 0, good ? 0 : 1);
  return good ? 0 : 1;
}
