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

// Where a download failed.
enum class Stage { kNone, kStart, kWrite, kStop };

const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::kStart:
      return "start";
    case Stage::kWrite:
      return "write";
    case Stage::kStop:
      return "stop";
    case Stage::kNone:
      break;
  }
  return "";
}

// How far one download got, as the library's progress calls tell it: a call
// with no words sent once the download has started, one after each block.
struct Download {
  bool started = false;
  uint64_t sent = 0;  // the image's words that arrived
  // Where it ended, had it failed now.
  Stage stage(uint64_t total) const {
    return !started ? Stage::kStart : sent < total ? Stage::kWrite : Stage::kStop;
  }
};

std::string failureText(Stage stage, uint64_t sent, uint64_t total) {
  switch (stage) {
    case Stage::kStart:
      return "asking for firmware support or starting the firmware download failed";
    case Stage::kWrite:
      return "sending the firmware failed after " + std::to_string(sent) + " of " +
             std::to_string(total) + " words";
    case Stage::kStop:
    case Stage::kNone:
      break;
  }
  return "ending the firmware download failed";
}

// The failure's stage, and the words sent for a block that failed, as JSON
// fields of the report or of an item in it.
template <typename Fields>
void addFailure(Fields& fields, Stage stage, uint64_t sent) {
  fields.add("stage", stageName(stage));
  if (stage == Stage::kWrite) {
    fields.add("wordsSent", sent);
  }
}

// Follows the library's flash through its progress calls: the bar, what an
// interruption leaves behind, and each restart of the whole download after
// a failed block or stop (the library retries as --retries asks). Each
// retry is told on the progress output and listed in the JSON object.
class FlashWatch {
 public:
  FlashWatch(const Invocation& invocation, uint64_t total, Report& report,
             ProgressDisplay& progress, Requests& requests)
      : invocation_(invocation),
        total_(total),
        report_(report),
        progress_(progress),
        requests_(requests) {}

  // The progress call: false cancels the flash.
  bool onProgress(uint32_t wordsSent) {
    requests_.between();
    if (download_.started && wordsSent <= download_.sent) {
      restarted();
    }
    download_.started = true;
    download_.sent = wordsSent;
    progress_.update(wordsSent);
    if (download_.sent < total_) {
      report_.during("write", leftBehindAfter(download_.sent, total_), download_.sent);
    } else {
      report_.during("stop",
                     "while ending the download, after all " + std::to_string(total_) +
                         " words were sent; whether the target kept the image is not known",
                     download_.sent);
    }
    return !interrupted();
  }

  // The flash's end. A restarted download whose start fails ends the flash
  // with no progress call; a failure other than a cancel after a download
  // had started, with retries left, can only be that.
  void ended(int32_t status) {
    if (status != 0 && status != DMTEVBUS_ABORTED && download_.started &&
        retries_ < invocation_.retries) {
      restarted();
    }
  }

  const Download& download() const { return download_; }
  uint32_t retries() const { return retries_; }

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

  // What an interruption after `sent` of the image's words leaves behind.
  static std::string leftBehindAfter(uint64_t sent, uint64_t total) {
    return "after " + std::to_string(sent) + " of " + std::to_string(total) + " words (" +
           std::to_string(sent * 100 / total) +
           "%) were sent; the download was not ended, so flash the image again";
  }

  void restarted() {
    ++retries_;
    Stage failed = download_.stage(total_);
    JsonObject retried;
    addFailure(retried, failed, download_.sent);
    report_.append("retried", retried);
    progress_.restart(failureText(failed, download_.sent, total_) +
                      "; starting the download again, retry " + std::to_string(retries_) + " of " +
                      std::to_string(invocation_.retries));
    download_ = Download{};
  }

  const Invocation& invocation_;
  const uint64_t total_;
  Report& report_;
  ProgressDisplay& progress_;
  Requests& requests_;
  Download download_;
  uint32_t retries_ = 0;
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
  report.during("start", "while asking whether the target takes firmware for " + target +
                             " or starting the download; no firmware was sent");
  FlashWatch watch(invocation, total, report, progress, requests);
  auto started = std::chrono::steady_clock::now();
  ++FlashWatch::flashing();
  int32_t status = requests([&] {
    return session.flash(invocation.first, words, invocation.blockWords, invocation.retries,
                         [&watch](uint32_t sent, uint32_t) { return watch.onProgress(sent); });
  });
  --FlashWatch::flashing();
  watch.ended(status);
  if (status == DMTEVBUS_ABORTED && FlashWatch::interrupted()) {
    report.interrupted();
  }
  if (status == DMTEVBUS_FIRMWARE_NOT_SUPPORTED) {
    report.add("stage", "supports");
    report.add("supported", false);
    return report.failWithStatus(
        status, StatusSource::kRequest,
        "the target does not accept firmware for " + target + "; nothing was sent");
  }
  const uint32_t retries = watch.retries();
  if (invocation.retries > 0) {
    report.add("retries", retries);
  }
  if (status != 0) {
    const Download& done = watch.download();
    Stage failed = done.stage(total);
    addFailure(report, failed, done.sent);
    std::string what = failureText(failed, done.sent, total);
    if (invocation.retries > 0) {
      what += " (attempt " + std::to_string(retries + 1) + " of " +
              std::to_string(uint64_t{invocation.retries} + 1) + ")";
    }
    return failRequest(report, session, invocation, status, what);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  uint64_t blocks = (total + invocation.blockWords - 1) / invocation.blockWords;
  report.add("blocks", blocks);
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.2f s", seconds);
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
    if (FlashWatch::flashing().load() > 0) {
      std::this_thread::sleep_for(kCancelGrace);
    }
    report.interrupted();
  });
  ProgressView view;
  view.terminal = prepareTerminal(stderr);
  return runOnTarget(invocation, report, view);
}

}  // namespace dmtevbus::cli
