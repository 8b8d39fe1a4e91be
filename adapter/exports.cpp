// The library's exported functions: the eight on the process's default
// target, the target handles, and the status catalogue. Each holds its
// target for the call (TargetUse) and hands the work to adapter/target.h,
// so that the eight and the handles share one road to the wire.
#include "dmTEVBus.h"

#include "adapter/create_instance.h"
#include "adapter/status_catalogue.h"
#include "adapter/target.h"
#include "client/status.h"

using namespace dmtevbus;

extern "C" {

// The create runs inside onTarget on the default target, so a second thread's call while this one
// still runs gets DMTEVBUS_TARGET_BUSY and sends nothing; hostName is captured by reference and
// only read during the call.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusCreateInstance(const char* hostName) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return createInstance(target.connection, hostName);
  });
}

// The lambda always yields success; any other status comes from onTarget itself, such as the busy
// status while another call holds the default target, and then no connection is closed.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusDeleteInstance(void) {
  return onTarget(&defaultTarget(), [](dmTEVBusTarget& target) {
    closeConnection(target.connection);
    return kStatusSuccess;
  });
}

// value goes through untouched; whether it is written, and what a null one means, is decided by
// targetGetConfigurationData, the same function the handle version calls.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusGetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t* value, uint8_t flag) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return targetGetConfigurationData(target, first, second, value, flag);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t value, uint8_t flag) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return targetSetConfigurationData(target, first, second, value, flag);
  });
}

// The three download steps are passed on one at a time; keeping start, blocks and stop in order is
// the caller's task here, unlike in dmTEVBusTargetFlash.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStartFirmwareDownload(uint32_t first) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return targetStartFirmwareDownload(target, first);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusWriteFirmware(uint32_t first, uint32_t count,
                                                            const int32_t* words) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return targetWriteFirmware(target, first, count, words);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStopFirmwareDownload(uint32_t first) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return targetStopFirmwareDownload(target, first);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSupportsFirmwareDownload(uint32_t first,
                                                                       uint8_t* supported) {
  return onTarget(&defaultTarget(), [&](dmTEVBusTarget& target) {
    return targetSupportsFirmwareDownload(target, first, supported);
  });
}

// There is no target to hold yet, so onTarget is not used; openTarget makes the handle and writes
// it to *target.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusOpenTarget(const char* hostName, uint32_t timeoutMs,
                                                         dmTEVBusTarget** target) {
  return openTarget(hostName, timeoutMs, target);
}

// A target in use is not closed under its call.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusCloseTarget(dmTEVBusTarget* target) {
  if (target == nullptr) {
    return kStatusSuccess;
  }
  // The exchange claims the handle as a call would: if busy was already true, another call holds
  // it and the handle is left as it is; otherwise the flag stays set, since closeTarget frees the
  // handle and nothing may use it afterwards.
  if (target->busy.exchange(true, std::memory_order_acquire)) {
    return kStatusTargetBusy;
  }
  closeTarget(target);
  return kStatusSuccess;
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSetTargetTimeout(dmTEVBusTarget* target,
                                                               uint32_t timeoutMs) {
  // The new limit applies to later requests; a libcurl refusal to take it is turned into a library
  // status by refusedCallStatus rather than returned as the raw CURLcode.
  return onTarget(target, [&](dmTEVBusTarget& held) {
    const CURLcode result = setTransferTimeout(held.connection, timeoutMs);
    return result == CURLE_OK ? kStatusSuccess : refusedCallStatus(result);
  });
}

// The handle functions call the same target functions as the eight, with the caller's handle in
// place of the default target; a null handle is left to onTarget.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetGetConfigurationData(
    dmTEVBusTarget* target, uint32_t first, uint32_t second, uint32_t* value, uint8_t flag) {
  return onTarget(target, [&](dmTEVBusTarget& held) {
    return targetGetConfigurationData(held, first, second, value, flag);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetSetConfigurationData(
    dmTEVBusTarget* target, uint32_t first, uint32_t second, uint32_t value, uint8_t flag) {
  return onTarget(target, [&](dmTEVBusTarget& held) {
    return targetSetConfigurationData(held, first, second, value, flag);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetSupportsFirmwareDownload(dmTEVBusTarget* target,
                                                                             uint32_t first,
                                                                             uint8_t* supported) {
  return onTarget(target, [&](dmTEVBusTarget& held) {
    return targetSupportsFirmwareDownload(held, first, supported);
  });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetStartFirmwareDownload(dmTEVBusTarget* target,
                                                                          uint32_t first) {
  return onTarget(target,
                  [&](dmTEVBusTarget& held) { return targetStartFirmwareDownload(held, first); });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetWriteFirmware(dmTEVBusTarget* target,
                                                                  uint32_t first, uint32_t count,
                                                                  const int32_t* words) {
  return onTarget(
      target, [&](dmTEVBusTarget& held) { return targetWriteFirmware(held, first, count, words); });
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetStopFirmwareDownload(dmTEVBusTarget* target,
                                                                         uint32_t first) {
  return onTarget(target,
                  [&](dmTEVBusTarget& held) { return targetStopFirmwareDownload(held, first); });
}

// Not wrapped in onTarget: flashTarget holds the target itself, after checking the sizes of
// options and report, and this form passes the old progress callback and no report.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetFlash(dmTEVBusTarget* target, uint32_t first,
                                                          uint32_t count, const int32_t* words,
                                                          uint32_t blockWords, uint32_t retries,
                                                          dmTEVBusProgress progress, void* user) {
  return flashTarget(target, first, count, words, blockWords, retries, progress, user);
}

DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetFlashEx(dmTEVBusTarget* target, uint32_t first,
                                                            uint32_t count, const int32_t* words,
                                                            const dmTEVBusFlashOptions* options,
                                                            dmTEVBusFlashReport* report) {
  return flashTarget(target, first, count, words, options, report);
}

// Read without onTarget, so it answers even while another call runs on the handle; the relaxed
// load gives the latest stored status with no ordering against the handle's other state.
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetLastHttpStatus(const dmTEVBusTarget* target) {
  return target != nullptr ? target->lastHttpStatus.load(std::memory_order_relaxed) : 0;
}

// Both need no target and work before a create or any open.
DMTEVBUS_EXPORT const char* DMTEVBUS_CALL dmTEVBusStatusName(int32_t status) {
  return statusName(status);
}

DMTEVBUS_EXPORT const char* DMTEVBUS_CALL dmTEVBusStatusText(int32_t status) {
  return statusText(status);
}

}  // extern "C"
