// The whole firmware download behind dmTEVBusTargetFlash, with the rules the
// tool has always kept: the support question is asked once; after a failed
// block or stop the whole download starts again, as often as retries
// allows, since a block the target may have taken is never sent a second
// time within one download; a failed start is not the link's doing alone
// (the slot may be taken, say) and ends the flash.
#include "adapter/target.h"
#include "client/status.h"

namespace dmtevbus {
namespace {

constexpr uint32_t kDefaultBlockWords = 256;

struct Download {
  bool again;      // the download failed in a block or at the stop
  int32_t status;  // its status when it ended otherwise
};

// Start, the blocks and stop, once.
Download download(dmTEVBusTarget& target, uint32_t first, uint32_t count, const int32_t* words,
                  uint32_t blockWords, dmTEVBusProgress progress, void* user) {
  int32_t status = targetStartFirmwareDownload(target, first);
  if (status != kStatusSuccess) {
    return {false, status};
  }
  // Told with no words sent once the download has started: a front end
  // learns that a retry began (the count falls back to 0) and, should the
  // flash fail, whether it failed before or after the start.
  if (progress != nullptr && progress(user, 0, count) != 0) {
    return {false, kStatusAborted};
  }
  uint32_t sent = 0;
  while (sent < count) {
    const uint32_t left = count - sent;
    const uint32_t block = left < blockWords ? left : blockWords;
    status = targetWriteFirmware(target, first, block, words + sent);
    if (status != kStatusSuccess) {
      // No stop: the target would take the words so far as a whole image.
      return {true, status};
    }
    sent += block;
    if (progress != nullptr && progress(user, sent, count) != 0) {
      return {false, kStatusAborted};
    }
  }
  status = targetStopFirmwareDownload(target, first);
  return {status != kStatusSuccess, status};
}

}  // namespace

int32_t flashTarget(dmTEVBusTarget& target, uint32_t first, uint32_t count, const int32_t* words,
                    uint32_t blockWords, uint32_t retries, dmTEVBusProgress progress, void* user) {
  if (words == nullptr && count > 0) {
    return kStatusInvalidValue;
  }
  uint8_t supported = 0;
  const int32_t status = targetSupportsFirmwareDownload(target, first, &supported);
  if (status != kStatusSuccess) {
    return status;
  }
  if (supported == 0) {
    return kStatusFirmwareNotSupported;
  }
  const uint32_t block = blockWords != 0 ? blockWords : kDefaultBlockWords;
  Download done = download(target, first, count, words, block, progress, user);
  for (uint32_t retried = 0; done.again && retried < retries; ++retried) {
    done = download(target, first, count, words, block, progress, user);
  }
  return done.status;
}

}  // namespace dmtevbus
