#include "tools/cli/commands.h"

#include <dmTEVBus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/cli/answer_watch.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/firmware_image.h"
#include "tools/cli/progress.h"
#include "tools/cli/report.h"
#include "tools/cli/session.h"
#include "tools/cli/status_text.h"
#include "tools/cli/terminal.h"

namespace dmtevbus::cli {

namespace {

std::string noAnswerText() {
  return "no answer from the target for " + std::to_string(kNoAnswerNotice.count()) +
         " s; still waiting, Ctrl-C stops";
}

// Runs the library's calls. On a terminal it tells the user when one has
// waited long for its answer, well before the time limit (if any) ends it.
class Requests {
 public:
  Requests(bool terminal, AnswerWatch::Notify notify) {
    if (terminal) {
      watch_.emplace(kNoAnswerNotice, std::move(notify));
    }
  }

  template <typename Call>
  int32_t operator()(Call call) {
    if (watch_) {
      watch_->begin();
    }
    int32_t status = call();
    if (watch_) {
      watch_->end();
    }
    return status;
  }

  // Between two requests inside one call (a flash's blocks): the watch
  // counts each request's wait on its own.
  void between() {
    if (watch_) {
      watch_->end();
      watch_->begin();
    }
  }

 private:
  std::optional<AnswerWatch> watch_;
};

// Without a progress bar the notice is a line of its own, left standing.
AnswerWatch::Notify noticeLine() {
  return [](bool waiting) {
    if (waiting) {
      std::fprintf(stderr, "dmtevbus: %s\n", noAnswerText().c_str());
      std::fflush(stderr);
    }
  };
}

std::string address(const Invocation& invocation) {
  return std::to_string(invocation.first) + "/" + std::to_string(invocation.second);
}

// The host as the user may know it: an empty text stands for this machine.
std::string shownHost(const std::string& host) {
  return host.empty() ? "127.0.0.1" : host;
}

// The status's sentence, worded from what the tool knows beyond the
// status: the HTTP status behind a refusal, the limit a request passed.
std::string sentenceOf(int32_t status, StatusSource source, const Session& session,
                       const Invocation& invocation, Report& report) {
  if (status == DMTEVBUS_TARGET_ERROR) {
    int32_t http = session.lastHttpStatus();
    if (http > 0) {
      report.add("httpStatus", http);
    }
    return targetErrorSentence(http, invocation.timeoutMs != 0);
  }
  std::string sentence = describeStatus(status, source).sentence;
  if (status == DMTEVBUS_TIMED_OUT) {
    // As it was typed: whole seconds, or up to three decimals.
    std::string seconds = std::to_string(invocation.timeoutMs / 1000);
    if (uint32_t millis = invocation.timeoutMs % 1000; millis != 0) {
      char fraction[8];
      std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(millis));
      seconds += fraction;
      seconds.erase(seconds.find_last_not_of('0') + 1);
    }
    sentence += " (--timeout " + seconds + " s)";
  }
  return sentence;
}

int failRequest(Report& report, const Session& session, const Invocation& invocation,
                int32_t status, const std::string& what) {
  return report.failWithStatus(
      status, StatusSource::kRequest,
      what + ": " + sentenceOf(status, StatusSource::kRequest, session, invocation, report));
}

// Opens the target; the failure is reported as the command's.
bool connect(const Invocation& invocation, Report& report, Requests& requests, Session& session) {
  const std::string host = shownHost(invocation.host);
  report.during(nullptr, "while looking for the target at " + host);
  int32_t status = requests([&] { return session.open(invocation.host, invocation.timeoutMs); });
  if (status != 0) {
    report.failWithStatus(
        status, StatusSource::kCreate,
        "cannot reach the target at " + host + ": " +
            sentenceOf(status, StatusSource::kCreate, session, invocation, report));
    return false;
  }
  return true;
}

// A command of one request: connects, runs call on the session, and
// reports a failure of either as the command's. Returns the failure's exit
// code, or kExitSuccess for the caller to report the outcome.
template <typename Call>
int runOneRequest(const Invocation& invocation, Report& report, bool terminal,
                  std::string leftBehind, const std::string& failure, Call call) {
  Requests requests(terminal, noticeLine());
  Session session;
  if (!connect(invocation, report, requests, session)) {
    return kExitFailed;
  }
  report.during(nullptr, std::move(leftBehind));
  int32_t status = requests([&] { return call(session); });
  if (status != 0) {
    return failRequest(report, session, invocation, status, failure);
  }
  return kExitSuccess;
}

const char* const kBeforeTheAnswer = "before the target answered";

int runGet(const Invocation& invocation, Report& report, bool terminal) {
  report.add("first", invocation.first);
  report.add("second", invocation.second);
  report.add("flag", invocation.flag);
  uint32_t value = 0;
  int exitCode = runOneRequest(invocation, report, terminal, kBeforeTheAnswer,
                               "reading " + address(invocation) + " failed", [&](Session& session) {
                                 return session.get(invocation.first, invocation.second,
                                                    invocation.flag, value);
                               });
  if (exitCode != kExitSuccess) {
    return exitCode;
  }
  report.add("value", value);
  // The bare value, so that a shell script can take it as it is.
  return report.succeed(std::to_string(value));
}

int runSet(const Invocation& invocation, Report& report, bool terminal) {
  report.add("first", invocation.first);
  report.add("second", invocation.second);
  report.add("flag", invocation.flag);
  report.add("value", invocation.value);
  int exitCode = runOneRequest(
      invocation, report, terminal,
      std::string{kBeforeTheAnswer} + "; the value may or may not have been written",
      "writing " + address(invocation) + " failed", [&](Session& session) {
        return session.set(invocation.first, invocation.second, invocation.value, invocation.flag);
      });
  if (exitCode != kExitSuccess) {
    return exitCode;
  }
  return report.succeed(address(invocation) + " set to " + std::to_string(invocation.value));
}

int runSupports(const Invocation& invocation, Report& report, bool terminal) {
  report.add("first", invocation.first);
  bool supported = false;
  int exitCode = runOneRequest(
      invocation, report, terminal, kBeforeTheAnswer, "asking for firmware support failed",
      [&](Session& session) { return session.supportsFirmware(invocation.first, supported); });
  if (exitCode != kExitSuccess) {
    return exitCode;
  }
  report.add("supported", supported);
  return report.succeed(std::string{"firmware download for "} + std::to_string(invocation.first) +
                        (supported ? ": supported" : ": not supported"));
}

// The report finishes the display before it prints, for as long as this
// exists: a display that is gone, an exception's way out of runFlash
// included, must not be reached by a later Ctrl-C.
class ShownProgress {
 public:
  ShownProgress(Report& report, ProgressDisplay& progress) : report_(report) {
    report_.showProgressOn(&progress);
  }
  ~ShownProgress() { report_.showProgressOn(nullptr); }
  ShownProgress(const ShownProgress&) = delete;
  ShownProgress& operator=(const ShownProgress&) = delete;

 private:
  Report& report_;
};

// The JSON names of the library's flash stages.
const char* stageName(uint32_t stage) {
  switch (stage) {
    case DMTEVBUS_STAGE_SUPPORTS:
      return "supports";
    case DMTEVBUS_STAGE_START:
      return "start";
    case DMTEVBUS_STAGE_WRITE:
      return "write";
    case DMTEVBUS_STAGE_STOP:
      return "stop";
    case DMTEVBUS_STAGE_DONE:
      return "done";
    default:
      break;
  }
  return "";
}

// A request of the flash that failed, as the library's observer told it.
struct FlashFailure {
  uint32_t attempt = 0;
  uint32_t stage = 0;
  uint64_t wordsSent = 0;  // in that download
  int32_t status = 0;
  int32_t httpStatus = 0;
};

std::string failureText(uint32_t stage, uint64_t sent, uint64_t total, uint32_t first) {
  switch (stage) {
    case DMTEVBUS_STAGE_SUPPORTS:
      return "asking whether the target takes firmware for " + std::to_string(first) + " failed";
    case DMTEVBUS_STAGE_START:
      return "starting the firmware download failed";
    case DMTEVBUS_STAGE_WRITE:
      return "sending the firmware failed after " + std::to_string(sent) + " of " +
             std::to_string(total) + " words";
    default:
      break;
  }
  return "ending the firmware download failed";
}

// A failure in few words: what failed and the status's name, with the HTTP
// status behind a refusal.
std::string causeText(const FlashFailure& failure, uint64_t total, uint32_t first) {
  std::string cause = failureText(failure.stage, failure.wordsSent, total, first) + " (" +
                      describeStatus(failure.status, StatusSource::kRequest).name;
  if (failure.httpStatus >= 300) {
    cause += ", HTTP status " + std::to_string(failure.httpStatus);
  }
  return cause + ")";
}

// A failure as JSON fields of an item of the report.
template <typename Fields>
void addFailure(Fields& fields, uint32_t stage, int32_t status, int32_t httpStatus) {
  fields.add("stage", stageName(stage));
  fields.add("status", status);
  fields.add("statusName", describeStatus(status, StatusSource::kRequest).name);
  // 0 when no reply came (a time-out, a dropped connection).
  fields.add("httpStatus", httpStatus);
}

// Follows the library's flash through its observer: the bar, what an
// interruption leaves behind, and each failed download that the library
// starts again (as --retries asks), told on the progress output and listed
// in the JSON object.
class FlashWatch {
 public:
  FlashWatch(const Invocation& invocation, uint64_t total, Report& report,
             ProgressDisplay& progress, Requests& requests)
      : invocation_(invocation),
        total_(total),
        report_(report),
        progress_(progress),
        requests_(requests) {}

  // The observer: false cancels the flash.
  bool onStep(const dmTEVBusFlashStep& step) {
    requests_.between();
    if (step.attempt > attempt_) {
      if (lastFailure_) {
        restarted(*lastFailure_);
      }
      attempt_ = step.attempt;
      lastFailure_.reset();
      progress_.update(0);
    }
    if (step.status != 0) {
      FlashFailure failure{step.attempt, step.stage, step.wordsSent, step.status, step.httpStatus};
      lastFailure_ = failure;
      if (!firstFailure_) {
        firstFailure_ = failure;
      }
    } else if (step.stage == DMTEVBUS_STAGE_WRITE || step.stage == DMTEVBUS_STAGE_STOP) {
      progress_.update(step.wordsSent);
    }
    during(step.stage, step.wordsSent);
    return !interrupted();
  }

  // The flash's first failure, as the observer told it.
  const std::optional<FlashFailure>& firstFailure() const { return firstFailure_; }

  static void interrupt() { interruptAsked().store(true); }
  static bool interrupted() { return interruptAsked().load(); }
  // How many flashes run; a fleet runs several at once.
  static std::atomic<int>& flashing() {
    static std::atomic<int> running{0};
    return running;
  }

 private:
  static std::atomic<bool>& interruptAsked() {
    static std::atomic<bool> asked{false};
    return asked;
  }

  // What stopping now, at the stage after `sent` words, leaves behind.
  void during(uint32_t stage, uint64_t sent) {
    const std::string target = std::to_string(invocation_.first);
    switch (stage) {
      case DMTEVBUS_STAGE_SUPPORTS:
        report_.during("supports",
                       "while asking whether the target takes firmware for " + target +
                           "; no firmware was sent",
                       sent);
        return;
      case DMTEVBUS_STAGE_START:
        report_.during("start",
                       attempt_ > 1 ? "while starting the download again; flash the image again"
                                    : "while starting the download; no firmware was sent",
                       sent);
        return;
      case DMTEVBUS_STAGE_WRITE:
        report_.during("write",
                       "after " + std::to_string(sent) + " of " + std::to_string(total_) +
                           " words (" + std::to_string(total_ == 0 ? 0 : sent * 100 / total_) +
                           "%) were sent; the download was not ended, so flash the image again",
                       sent);
        return;
      case DMTEVBUS_STAGE_DONE:
        report_.during("done", "after the download ended; the target holds the image", sent);
        return;
      default:
        report_.during("stop",
                       "while ending the download, after all " + std::to_string(total_) +
                           " words were sent; whether the target kept the image is not known",
                       sent);
        return;
    }
  }

  void restarted(const FlashFailure& failed) {
    JsonObject retried;
    addFailure(retried, failed.stage, failed.status, failed.httpStatus);
    retried.add("wordsSent", failed.wordsSent);
    report_.append("retried", retried);
    progress_.restart(causeText(failed, total_, invocation_.first) +
                      "; starting the download again, retry " + std::to_string(failed.attempt) +
                      " of " + std::to_string(invocation_.retries));
  }

  const Invocation& invocation_;
  const uint64_t total_;
  Report& report_;
  ProgressDisplay& progress_;
  Requests& requests_;
  uint32_t attempt_ = 0;
  std::optional<FlashFailure> lastFailure_;  // in the download under way
  std::optional<FlashFailure> firstFailure_;
};

// Tells the view of the display for as long as it exists.
class ViewedProgress {
 public:
  ViewedProgress(const ProgressView& view, ProgressDisplay& progress) : view_(view) {
    if (view_.shown) {
      view_.shown(&progress);
    }
  }
  ~ViewedProgress() {
    if (view_.shown) {
      view_.shown(nullptr);
    }
  }
  ViewedProgress(const ViewedProgress&) = delete;
  ViewedProgress& operator=(const ViewedProgress&) = delete;

 private:
  const ProgressView& view_;
};

// The library's report of the flash, as JSON fields.
void addFlashReport(Report& report, const dmTEVBusFlashReport& done) {
  report.add("attempts", done.attempts);
  report.add("stage", stageName(done.stage));
  report.add("wordsSent", done.wordsSent);
  report.add("flashMilliseconds", done.milliseconds);
  if (done.firstFailure != 0) {
    JsonObject first;
    addFailure(first, done.firstFailureStage, done.firstFailure, done.firstFailureHttpStatus);
    report.add("firstFailure", first);
  }
}

void addFlashFields(const Invocation& invocation, Report& report) {
  report.add("first", invocation.first);
  report.add("image", invocation.image);
  report.add("blockWords", invocation.blockWords);
}

int runFlash(const Invocation& invocation, Report& report, const ProgressView& view,
             const std::vector<int32_t>* image) {
  const bool terminal = view.terminal;
  addFlashFields(invocation, report);
  std::vector<int32_t> read;
  if (image == nullptr) {
    try {
      read = flashImage(invocation);
    } catch (const ImageError& error) {
      return report.refuse(error.what());
    }
    image = &read;
  }
  const std::vector<int32_t>& words = *image;
  const uint64_t total = words.size();
  report.add("bytes", total * 4);
  report.add("words", total);

  ProgressDisplay progress(view.quiet ? nullptr : stderr, terminal, total, view.linePrefix);
  ShownProgress shown(report, progress);
  ViewedProgress viewed(view, progress);
  Requests requests(terminal, [&progress](bool waiting) {
    if (waiting) {
      progress.showNotice(noAnswerText());
    } else {
      progress.clearNotice();
    }
  });
  Session session;
  if (!connect(invocation, report, requests, session)) {
    return kExitFailed;
  }
  std::string target = std::to_string(invocation.first);
  FlashWatch watch(invocation, total, report, progress, requests);
  dmTEVBusFlashReport done{};
  ++FlashWatch::flashing();
  int32_t status = requests([&] {
    return session.flash(
        invocation.first, words, invocation.blockWords, invocation.retries,
        [&watch](const dmTEVBusFlashStep& step) { return watch.onStep(step); }, done);
  });
  --FlashWatch::flashing();
  if (status == DMTEVBUS_ABORTED && FlashWatch::interrupted()) {
    report.interrupted();
  }
  addFlashReport(report, done);
  const uint32_t retries = done.attempts > 1 ? done.attempts - 1 : 0;
  if (invocation.retries > 0) {
    report.add("retries", retries);
  }
  if (status == DMTEVBUS_FIRMWARE_NOT_SUPPORTED) {
    report.add("supported", false);
    return report.failWithStatus(
        status, StatusSource::kRequest,
        "the target does not accept firmware for " + target + "; nothing was sent");
  }
  if (status != 0) {
    std::string message = failureText(done.stage, done.wordsSent, total, invocation.first);
    if (invocation.retries > 0 && done.attempts > 0) {
      message += " (attempt " + std::to_string(done.attempts) + " of " +
                 std::to_string(uint64_t{invocation.retries} + 1) + ")";
    }
    message += ": " + sentenceOf(status, StatusSource::kRequest, session, invocation, report);
    // A download given up after retries: the last cause may only follow
    // from the first (a held block keeps the target busy for the retry).
    if (done.attempts > 1 && done.firstFailure != 0) {
      FlashFailure first = watch.firstFailure().value_or(FlashFailure{
          1, done.firstFailureStage, 0, done.firstFailure, done.firstFailureHttpStatus});
      message += "; the first attempt ended with " + causeText(first, total, invocation.first);
    }
    return report.failWithStatus(status, StatusSource::kRequest, message);
  }
  uint64_t blocks = (total + invocation.blockWords - 1) / invocation.blockWords;
  report.add("blocks", blocks);
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.2f s", done.milliseconds / 1000.0);
  std::string afterRetries;
  if (retries > 0) {
    afterRetries = ", after " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
  }
  return report.succeed("flashed " + invocation.image + " for " + target + ": " +
                        std::to_string(total * 4) + " bytes, " + std::to_string(total) +
                        " words in " + std::to_string(blocks) + " blocks, " + timing +
                        afterRetries);
}

}  // namespace

std::vector<int32_t> flashImage(const Invocation& invocation) {
  std::vector<int32_t> words = readFirmwareImage(invocation.image);
  if (words.size() > UINT32_MAX) {
    throw ImageError("cannot flash " + invocation.image +
                     ": the image holds more than 4294967295 words");
  }
  return words;
}

int refuseImage(const Invocation& invocation, const ImageError& error) {
  Report report(invocation.json, commandName(invocation.command));
  addFlashFields(invocation, report);
  return report.refuse(error.what());
}

void interruptFlashes() {
  FlashWatch::interrupt();
}

bool flashesInterrupted() {
  return FlashWatch::interrupted();
}

void awaitCancelledFlashes() {
  // Each flash ends at its next block or step; a request that does not end
  // soon is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + kCancelGrace;
  while (FlashWatch::flashing().load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int flashesRunning() {
  return FlashWatch::flashing().load();
}

int runOnTarget(const Invocation& invocation, Report& report, const ProgressView& view,
                const std::vector<int32_t>* image) {
  switch (invocation.command) {
    case Command::kGet:
      return runGet(invocation, report, view.terminal);
    case Command::kSet:
      return runSet(invocation, report, view.terminal);
    case Command::kSupports:
      return runSupports(invocation, report, view.terminal);
    case Command::kFlash:
      return runFlash(invocation, report, view, image);
  }
  return kExitUsage;
}

int runCommand(const Invocation& invocation) {
  if (!invocation.hosts.empty()) {
    return runFleet(invocation);
  }
  Report report(invocation.json, commandName(invocation.command));
  // Before any other thread starts (libcurl's, the answer watch).
  // A flash is cancelled through its progress call, so that it ends
  // between blocks and says exactly how far it got; a request that does
  // not end soon is not waited for.
  InterruptHandler interrupts([&report] {
    FlashWatch::interrupt();
    awaitCancelledFlashes();
    report.interrupted();
  });
  ProgressView view;
  view.terminal = prepareTerminal(stderr);
  return runOnTarget(invocation, report, view);
}

}  // namespace dmtevbus::cli
