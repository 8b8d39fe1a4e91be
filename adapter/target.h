// A target: one connection to a target's web server with what its calls
// share. The eight exports act on the process's one default target; each
// handle from dmTEVBusOpenTarget is a target of its own. Both go through the
// functions here, so a request is the same bytes on the wire either way.
#pragma once

#include <atomic>
#include <cstdint>

#include "adapter/include/dmTEVBus.h"
#include "client/status.h"
#include "client/target_connection.h"

// The opaque type of the public header. Zero-initialised means closed and
// free, so the default target needs no run-time start.
struct dmTEVBusTarget {
  dmtevbus::TargetConnection connection;
  // Set while a call runs on the target: a second call is refused at once
  // rather than meeting the first one inside the connection.
  std::atomic<bool> busy;
  std::atomic<int32_t> lastHttpStatus;
  // A handle tells a time-out as itself; the default target keeps the
  // eight exports' -70229.
  bool isHandle;
};

namespace dmtevbus {

// The eight exports' target.
dmTEVBusTarget& defaultTarget();

// Holds a target's busy flag for one call; taken() is false when another
// call held it already, and then nothing is changed.
class TargetUse {
 public:
  explicit TargetUse(dmTEVBusTarget& target)
      : target_(target), taken_(!target.busy.exchange(true, std::memory_order_acquire)) {}
  ~TargetUse() {
    if (taken_) {
      target_.busy.store(false, std::memory_order_release);
    }
  }
  TargetUse(const TargetUse&) = delete;
  TargetUse& operator=(const TargetUse&) = delete;

  bool taken() const { return taken_; }

 private:
  dmTEVBusTarget& target_;
  bool taken_;
};

// Runs call with target held; a null target is not created, a held one busy.
// The eight use it too, rather than the exported handle functions, which a
// host could interpose.
template <typename Call>
int32_t onTarget(dmTEVBusTarget* target, Call call) {
  if (target == nullptr) {
    return kStatusNotCreated;
  }
  TargetUse use(*target);
  if (!use.taken()) {
    return kStatusTargetBusy;
  }
  return call(*target);
}

// The six requests on a target the caller holds (TargetUse), mapped for the
// host. Outputs are written only on success.
int32_t targetGetConfigurationData(dmTEVBusTarget& target, uint32_t first, uint32_t second,
                                   uint32_t* value, uint8_t flag);
int32_t targetSetConfigurationData(dmTEVBusTarget& target, uint32_t first, uint32_t second,
                                   uint32_t value, uint8_t flag);
int32_t targetStartFirmwareDownload(dmTEVBusTarget& target, uint32_t first);
int32_t targetWriteFirmware(dmTEVBusTarget& target, uint32_t first, uint32_t count,
                            const int32_t* words);
int32_t targetStopFirmwareDownload(dmTEVBusTarget& target, uint32_t first);
int32_t targetSupportsFirmwareDownload(dmTEVBusTarget& target, uint32_t first, uint8_t* supported);

// dmTEVBusTargetFlashEx and dmTEVBusTargetFlash: each holds the target for
// the whole download.
int32_t flashTarget(dmTEVBusTarget* target, uint32_t first, uint32_t count, const int32_t* words,
                    const dmTEVBusFlashOptions* options, dmTEVBusFlashReport* report);
int32_t flashTarget(dmTEVBusTarget* target, uint32_t first, uint32_t count, const int32_t* words,
                    uint32_t blockWords, uint32_t retries, dmTEVBusProgress progress, void* user);

// dmTEVBusOpenTarget and dmTEVBusCloseTarget.
int32_t openTarget(const char* hostName, uint32_t timeoutMs, dmTEVBusTarget** target);
void closeTarget(dmTEVBusTarget* target);

}  // namespace dmtevbus
