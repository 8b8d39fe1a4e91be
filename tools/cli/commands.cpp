#include "tools/cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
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
// waited long for its answer: the library itself waits without limit.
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

// Creates the connection; the failure is reported as the command's.
bool connect(const Invocation& invocation, Report& report, Requests& requests, Session& session) {
  report.during(nullptr, "while looking for the target at " + invocation.host);
  int32_t status = requests([&] { return session.create(invocation.host); });
  if (status != 0) {
    report.fail(status, StatusSource::kCreate, "cannot reach the target at " + invocation.host);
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
    return report.fail(status, StatusSource::kRequest, failure);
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

// What an interruption after `sent` of the image's words leaves behind.
std::string leftBehindAfter(size_t sent, size_t total) {
  return "after " + std::to_string(sent) + " of " + std::to_string(total) + " words (" +
         std::to_string(sent * 100 / total) +
         "%) were sent; the download was not ended, so flash the image again";
}

// Sends the words in blocks, showing progress. Returns the status of the
// first block that failed, or 0; sent tells how many words arrived.
int32_t sendBlocks(Session& session, Requests& requests, const Invocation& invocation,
                   const std::vector<int32_t>& words, Report& report, ProgressDisplay& progress,
                   size_t& sent) {
  sent = 0;
  while (sent < words.size()) {
    report.during("write", leftBehindAfter(sent, words.size()), uint64_t{sent});
    auto count =
        static_cast<uint32_t>(std::min<size_t>(invocation.blockWords, words.size() - sent));
    int32_t status = requests(
        [&] { return session.writeFirmware(invocation.first, words.data() + sent, count); });
    if (status != 0) {
      return status;
    }
    sent += count;
    progress.update(sent);
  }
  return 0;
}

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

// How one download (start, the blocks, stop) ended.
struct Download {
  int32_t status = 0;
  Stage failed = Stage::kNone;
  size_t sent = 0;  // the image's words that arrived
};

// What the failed download did, for the messages.
std::string failureText(const Download& done, size_t total) {
  switch (done.failed) {
    case Stage::kStart:
      return "starting the firmware download failed";
    case Stage::kWrite:
      return "sending the firmware failed after " + std::to_string(done.sent) + " of " +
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
void addFailure(Fields& fields, const Download& done) {
  fields.add("stage", stageName(done.failed));
  if (done.failed == Stage::kWrite) {
    fields.add("wordsSent", uint64_t{done.sent});
  }
}

// Starts the download, sends the words and stops it; again tells that an
// earlier download of this run failed.
Download download(Session& session, Requests& requests, const Invocation& invocation,
                  const std::vector<int32_t>& words, Report& report, ProgressDisplay& progress,
                  bool again) {
  Download done;
  report.during("start", again ? "while starting the download again; flash the image again"
                               : "while starting the download; no firmware was sent");
  done.status = requests([&] { return session.startFirmware(invocation.first); });
  if (done.status != 0) {
    done.failed = Stage::kStart;
    return done;
  }
  done.status = sendBlocks(session, requests, invocation, words, report, progress, done.sent);
  if (done.status != 0) {
    // No stop: the target would take the words so far as a complete image.
    done.failed = Stage::kWrite;
    return done;
  }
  report.during("stop",
                "while ending the download, after all " + std::to_string(words.size()) +
                    " words were sent; whether the target kept the image is not known",
                uint64_t{done.sent});
  done.status = requests([&] { return session.stopFirmware(invocation.first); });
  if (done.status != 0) {
    done.failed = Stage::kStop;
  }
  return done;
}

// Downloads the image, and after a failed block or stop starts the whole
// download again, as often as --retries allows: a block is never sent a
// second time, since the target may have taken it. A start that fails is
// not the link's doing alone (the slot may be taken, say) and ends it.
// Each retry is told on the progress output and listed in the JSON object.
Download downloadWithRetries(Session& session, Requests& requests, const Invocation& invocation,
                             const std::vector<int32_t>& words, Report& report,
                             ProgressDisplay& progress, uint32_t& retries) {
  retries = 0;
  Download done = download(session, requests, invocation, words, report, progress, false);
  while ((done.failed == Stage::kWrite || done.failed == Stage::kStop) &&
         retries < invocation.retries) {
    ++retries;
    const std::string statusName = describeStatus(done.status, StatusSource::kRequest).name;
    JsonObject retried;
    addFailure(retried, done);
    retried.add("status", done.status);
    retried.add("statusName", statusName);
    report.append("retried", retried);
    progress.restart(failureText(done, words.size()) + " (" + statusName +
                     "); starting the download again, retry " + std::to_string(retries) + " of " +
                     std::to_string(invocation.retries));
    done = download(session, requests, invocation, words, report, progress, true);
  }
  return done;
}

int runFlash(const Invocation& invocation, Report& report, bool terminal) {
  report.add("first", invocation.first);
  report.add("image", invocation.image);
  report.add("blockWords", invocation.blockWords);
  std::vector<int32_t> words;
  try {
    words = readFirmwareImage(invocation.image);
  } catch (const ImageError& error) {
    return report.refuse(error.what());
  }
  report.add("bytes", uint64_t{words.size() * 4});
  report.add("words", uint64_t{words.size()});

  ProgressDisplay progress(stderr, terminal, words.size());
  ShownProgress shown(report, progress);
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
  report.during("supports", "while asking whether the target takes firmware for " + target +
                                "; no firmware was sent");
  bool supported = false;
  int32_t status = requests([&] { return session.supportsFirmware(invocation.first, supported); });
  if (status != 0) {
    report.add("stage", "supports");
    return report.fail(status, StatusSource::kRequest, "asking for firmware support failed");
  }
  if (!supported) {
    report.add("stage", "supports");
    report.add("status", int32_t{0});
    report.add("supported", false);
    return report.failWith("the target does not accept firmware for " + target);
  }
  auto started = std::chrono::steady_clock::now();
  uint32_t retries = 0;
  Download done =
      downloadWithRetries(session, requests, invocation, words, report, progress, retries);
  if (invocation.retries > 0) {
    report.add("retries", retries);
  }
  if (done.failed != Stage::kNone) {
    addFailure(report, done);
    std::string what = failureText(done, words.size());
    if (invocation.retries > 0) {
      what += " (attempt " + std::to_string(retries + 1) + " of " +
              std::to_string(uint64_t{invocation.retries} + 1) + ")";
    }
    return report.fail(done.status, StatusSource::kRequest, what);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  size_t blocks = (words.size() + invocation.blockWords - 1) / invocation.blockWords;
  report.add("blocks", uint64_t{blocks});
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.2f s", seconds);
  std::string afterRetries;
  if (retries > 0) {
    afterRetries = ", after " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
  }
  return report.succeed("flashed " + invocation.image + " for " + target + ": " +
                        std::to_string(words.size() * 4) + " bytes, " +
                        std::to_string(words.size()) + " words in " + std::to_string(blocks) +
                        " blocks, " + timing + afterRetries);
}

}  // namespace

int runCommand(const Invocation& invocation) {
  Report report(invocation.json, commandName(invocation.command));
  // Before any other thread starts (libcurl's, the answer watch).
  InterruptHandler interrupts([&report] { report.interrupted(); });
  bool terminal = prepareTerminal(stderr);
  switch (invocation.command) {
    case Command::kGet:
      return runGet(invocation, report, terminal);
    case Command::kSet:
      return runSet(invocation, report, terminal);
    case Command::kSupports:
      return runSupports(invocation, report, terminal);
    case Command::kFlash:
      return runFlash(invocation, report, terminal);
  }
  return kExitUsage;
}

}  // namespace dmtevbus::cli
