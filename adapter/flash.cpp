// The whole firmware download behind dmTEVBusTargetFlashEx, and
// dmTEVBusTargetFlash as it with default options. The support question is
// asked once. After a failed block or stop the whole download starts again,
// after a wait, as often as retries allows: a block the target may have
// taken is never sent twice within one download, and no stop follows a
// failed block (the target would take the words so far as the image). The
// first start's failure ends the flash: nothing was sent, and the slot may
// be another host's. A retry's start that fails is that attempt's failure
// only, since the target may still be busy with the download given up; a
// start the target refuses outright ends the flash in any attempt.
#include <cstring>

#include "adapter/target.h"
#include "client/status.h"
#include "platform/pause.h"
#include "platform/tick.h"

namespace dmtevbus {
namespace {

constexpr uint32_t kDefaultBlockWords = 256;
// The first wait before a retry when the caller leaves it to the library;
// each later one is twice the one before.
constexpr uint32_t kDefaultRetryDelayMs = 250;
// No wait is longer, unless the target's time limit is: a caller who gives
// each request that long expects the target to be slow that long.
constexpr uint32_t kLongestRetryDelayMs = 5000;

// The first version's structures: shorter ones are refused, longer ones
// are read and written only this far.
constexpr uint32_t kOptionsSize = sizeof(dmTEVBusFlashOptions);
constexpr uint32_t kReportSize = sizeof(dmTEVBusFlashReport);

// One flash under way: what it was asked, where it stands as the observer
// sees it, and its first failure for the report.
struct FlashRun {
  dmTEVBusTarget& target;
  uint32_t first;
  uint32_t count;
  const int32_t* words;
  const dmTEVBusFlashOptions& options;
  dmTEVBusFlashStep step;
  dmTEVBusFlashReport& report;
  // The wait before the latest retry, 0 before the first.
  uint32_t lastWaitMs;
  // The failed download's request ran out of time: the target may be busy
  // with it still.
  bool failedByTimeOut;
};

// Tells the observer the step; false when it cancels.
bool tell(const FlashRun& run) {
  return run.options.observer == nullptr || run.options.observer(run.options.user, &run.step) == 0;
}

// Tells a stage's beginning; false when the observer cancels.
bool begin(FlashRun& run, uint32_t stage) {
  run.step.stage = stage;
  run.step.status = kStatusSuccess;
  return tell(run);
}

// Records a request's outcome in the step (and the first failure in the
// report); true when it succeeded.
bool judge(FlashRun& run, int32_t status) {
  run.step.status = status;
  run.step.httpStatus = run.target.lastHttpStatus.load(std::memory_order_relaxed);
  if (status != kStatusSuccess && run.report.firstFailure == kStatusSuccess) {
    run.report.firstFailure = status;
    run.report.firstFailureHttpStatus = run.step.httpStatus;
    run.report.firstFailureStage = run.step.stage;
  }
  return status == kStatusSuccess;
}

// A failed request is told, and ends in its own status unless the observer
// cancels.
int32_t failed(const FlashRun& run) {
  return tell(run) ? run.step.status : kStatusAborted;
}

struct Download {
  bool again;      // the download failed where a retry may mend it
  int32_t status;  // its status when it ended otherwise
};

// Start, the blocks and stop, once.
Download download(FlashRun& run, uint32_t blockWords) {
  run.step.wordsSent = 0;
  run.failedByTimeOut = false;
  if (!begin(run, DMTEVBUS_STAGE_START)) {
    return {false, kStatusAborted};
  }
  if (!judge(run, targetStartFirmwareDownload(run.target, run.first))) {
    const int32_t status = failed(run);
    const bool retry =
        run.step.attempt > 1 && status != kStatusAborted && status != kStatusDownloadRefused;
    run.failedByTimeOut = status == kStatusTimedOut;
    return {retry, status};
  }
  if (!begin(run, DMTEVBUS_STAGE_WRITE)) {
    return {false, kStatusAborted};
  }
  while (run.step.wordsSent < run.count) {
    const uint32_t left = run.count - run.step.wordsSent;
    const uint32_t block = left < blockWords ? left : blockWords;
    if (!judge(run,
               targetWriteFirmware(run.target, run.first, block, run.words + run.step.wordsSent))) {
      const int32_t status = failed(run);
      run.failedByTimeOut = status == kStatusTimedOut;
      return {status != kStatusAborted, status};
    }
    run.step.wordsSent += block;
    if (!tell(run)) {
      return {false, kStatusAborted};
    }
  }
  if (!begin(run, DMTEVBUS_STAGE_STOP)) {
    return {false, kStatusAborted};
  }
  if (!judge(run, targetStopFirmwareDownload(run.target, run.first))) {
    const int32_t status = failed(run);
    run.failedByTimeOut = status == kStatusTimedOut;
    return {status != kStatusAborted, status};
  }
  // Nothing is left to cancel: the observer's answer is not asked.
  begin(run, DMTEVBUS_STAGE_DONE);
  return {false, kStatusSuccess};
}

// The wait before the next retry: the caller's delay, or by default 250 ms,
// or the target's time limit after a request that ran out of it (the target
// may be carrying it out for about as long again); each later wait is twice
// the one before; none is longer than 5 s or the time limit, whichever is
// longer.
uint32_t nextWaitMs(const FlashRun& run) {
  const uint32_t limitMs = run.target.connection.timeoutMs;
  const uint32_t capMs = limitMs > kLongestRetryDelayMs ? limitMs : kLongestRetryDelayMs;
  uint32_t waitMs = run.options.retryDelayMs;
  if (waitMs == 0) {
    waitMs = run.failedByTimeOut && limitMs > kDefaultRetryDelayMs ? limitMs : kDefaultRetryDelayMs;
  }
  if (run.lastWaitMs != 0) {
    const uint32_t doubled = run.lastWaitMs > capMs / 2 ? capMs : run.lastWaitMs * 2;
    waitMs = doubled > waitMs ? doubled : waitMs;
  }
  return waitMs < capMs ? waitMs : capMs;
}

int32_t runFlash(FlashRun& run) {
  if (!begin(run, DMTEVBUS_STAGE_SUPPORTS)) {
    return kStatusAborted;
  }
  uint8_t supported = 0;
  if (!judge(run, targetSupportsFirmwareDownload(run.target, run.first, &supported))) {
    return failed(run);
  }
  // A target without firmware at first fails the flash in this stage.
  if (supported == 0) {
    judge(run, kStatusFirmwareNotSupported);
    return failed(run);
  }
  const uint32_t blockWords =
      run.options.blockWords != 0 ? run.options.blockWords : kDefaultBlockWords;
  for (;;) {
    ++run.step.attempt;
    const Download done = download(run, blockWords);
    if (!done.again || run.step.attempt > run.options.retries) {
      return done.status;
    }
    run.lastWaitMs = nextWaitMs(run);
    platform::pauseMs(run.lastWaitMs);
  }
}

// Runs the flash with checked options and fills the report.
int32_t flashHeld(dmTEVBusTarget& target, uint32_t first, uint32_t count, const int32_t* words,
                  const dmTEVBusFlashOptions& options, dmTEVBusFlashReport& report) {
  // Nothing to send is no image: a download of no words would leave the
  // target an empty one.
  if (count == 0 || words == nullptr) {
    return kStatusInvalidValue;
  }
  FlashRun run{target, first, count, words, options, dmTEVBusFlashStep{}, report, 0, false};
  run.step.wordsTotal = count;
  const int32_t status = runFlash(run);
  report.attempts = run.step.attempt;
  report.stage = run.step.stage;
  report.wordsSent = run.step.wordsSent;
  return status;
}

// Calls the old progress callback where it has always been called: with
// 0 once a download has started, and after each block.
struct ProgressRelay {
  dmTEVBusProgress progress;
  void* user;
};

int32_t DMTEVBUS_CALL relayProgress(void* user, const dmTEVBusFlashStep* step) {
  const auto* relay = static_cast<const ProgressRelay*>(user);
  if (step->stage != DMTEVBUS_STAGE_WRITE || step->status != kStatusSuccess) {
    return 0;
  }
  return relay->progress(relay->user, step->wordsSent, step->wordsTotal);
}

}  // namespace

int32_t flashTarget(dmTEVBusTarget* target, uint32_t first, uint32_t count, const int32_t* words,
                    const dmTEVBusFlashOptions* options, dmTEVBusFlashReport* report) {
  const uint32_t startTick = platform::tickCountMs();
  dmTEVBusFlashOptions settings{};
  settings.size = kOptionsSize;
  if (options != nullptr && options->size >= kOptionsSize) {
    std::memcpy(&settings, options, kOptionsSize);
  }
  const bool reportFits = report == nullptr || report->size >= kReportSize;
  dmTEVBusFlashReport told{};
  told.size = kReportSize;
  if ((options != nullptr && options->size < kOptionsSize) || !reportFits) {
    told.status = kStatusInvalidValue;
  } else {
    told.status = onTarget(target, [&](dmTEVBusTarget& held) {
      return flashHeld(held, first, count, words, settings, told);
    });
  }
  told.milliseconds = platform::tickCountMs() - startTick;
  // A report too short to hold the first version's fields is not written.
  if (report != nullptr && reportFits) {
    const uint32_t callersSize = report->size;
    std::memcpy(report, &told, kReportSize);
    report->size = callersSize;
  }
  return told.status;
}

int32_t flashTarget(dmTEVBusTarget* target, uint32_t first, uint32_t count, const int32_t* words,
                    uint32_t blockWords, uint32_t retries, dmTEVBusProgress progress, void* user) {
  ProgressRelay relay{progress, user};
  dmTEVBusFlashOptions options{};
  options.size = kOptionsSize;
  options.blockWords = blockWords;
  options.retries = retries;
  options.observer = progress != nullptr ? relayProgress : nullptr;
  options.user = &relay;
  return flashTarget(target, first, count, words, &options, nullptr);
}

}  // namespace dmtevbus
