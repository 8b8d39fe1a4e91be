// Many targets in one run: each on a target handle of its own, so that a
// target that stalls or fails costs only its own time and never reaches
// another's requests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/progress.h"
#include "tools/cli/report.h"
#include "tools/cli/status_text.h"
#include "tools/cli/terminal.h"

namespace dmtevbus::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Rows redrawn more often than this only flicker.
constexpr auto kRowInterval = std::chrono::milliseconds(200);

// ESC [K clears the rest of the line.
constexpr const char* kClearToEnd = "\033[K";

enum class Phase { kWaiting, kRunning, kDone };

struct TargetRun {
  std::string host;  // as shown: an empty text stands for this machine
  Invocation invocation;
  std::unique_ptr<Report> report;
  // The rest under Fleet::mutex_.
  Phase phase = Phase::kWaiting;
  ProgressDisplay* display = nullptr;
  uint64_t words = 0;  // a flash's words sent, once its display is gone
  uint64_t total = 0;
  double rate = 0;
  Clock::time_point started;
  double seconds = 0;
  Report::Outcome outcome;
};

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

class Fleet {
 public:
  // A flash sends `image` to every target.
  Fleet(const Invocation& invocation, const std::vector<int32_t>* image)
      : json_(invocation.json),
        image_(image),
        rows_(invocation.command == Command::kFlash && !invocation.json &&
              prepareTerminal(stderr)) {
    for (const std::string& host : invocation.hosts) {
      auto run = std::make_unique<TargetRun>();
      run->host = host.empty() ? "127.0.0.1" : host;
      run->invocation = invocation;
      run->invocation.hosts.clear();
      run->invocation.host = host;
      run->report = std::make_unique<Report>(invocation.json, commandName(invocation.command));
      run->report->hold();
      run->report->add("host", run->host);
      targets_.push_back(std::move(run));
    }
  }

  int run(uint32_t parallel) {
    // Before any other thread starts (libcurl's, the workers).
    InterruptHandler interrupts([this] { interrupted(); });
    std::thread rows;
    if (rows_) {
      rows = std::thread([this] { drawRowsUntilDone(); });
    }
    std::vector<std::thread> workers;
    size_t count = std::min<size_t>(std::max<uint32_t>(parallel, 1), targets_.size());
    for (size_t i = 0; i < count; ++i) {
      workers.emplace_back([this] { serve(); });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (rows_) {
      finished_ = true;
      done_.notify_all();
      lock.unlock();
      rows.join();
      lock.lock();
      for (auto& target : targets_) {
        printOutcome(*target);
      }
    }
    int exitCode = printSummary("");
    return outputWritten() ? exitCode : kExitFailed;
  }

 private:
  void serve() {
    for (;;) {
      size_t index = next_++;
      if (index >= targets_.size()) {
        return;
      }
      runOne(*targets_[index]);
    }
  }

  void runOne(TargetRun& target) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      target.phase = Phase::kRunning;
      target.started = Clock::now();
    }
    ProgressView view;
    view.quiet = rows_;
    view.linePrefix = target.host + ": ";
    view.shown = [this, &target](ProgressDisplay* display) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (display == nullptr && target.display != nullptr) {
        target.words = target.display->doneWords();
        target.rate = target.display->wordsPerSecond();
      }
      if (display != nullptr) {
        target.total = display->totalWords();
      }
      target.display = display;
    };
    Report& report = *target.report;
    try {
      runOnTarget(target.invocation, report, view, image_);
    } catch (const std::bad_alloc&) {
      report.failWith("out of memory");
    } catch (const std::exception& error) {
      report.failWith(error.what());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    target.seconds = std::chrono::duration<double>(Clock::now() - target.started).count();
    report.add("milliseconds", static_cast<uint64_t>(target.seconds * 1000));
    target.outcome = report.outcome();
    target.phase = Phase::kDone;
    if (!rows_) {
      printOutcome(target);
    }
  }

  // One line per target, as a lone run would print it, after its host.
  void printOutcome(const TargetRun& target) {
    const Report::Outcome& outcome = target.outcome;
    if (json_) {
      std::printf("%s\n", outcome.json.c_str());
    } else if (outcome.success) {
      std::printf("%s: %s\n", target.host.c_str(), outcome.message.c_str());
    } else {
      std::fprintf(stderr, "dmtevbus: %s: %s\n", target.host.c_str(), outcome.message.c_str());
    }
    flushOutput();
    std::fflush(stderr);
  }

  static const char* resultOf(const TargetRun& target) {
    if (target.phase == Phase::kWaiting) {
      return "not started";
    }
    if (target.phase == Phase::kRunning) {
      return "interrupted";
    }
    if (target.outcome.success) {
      return "ok";
    }
    return target.outcome.exitCode == kExitUsage ? "refused" : "failed";
  }

  // The table on stdout (not with --json, whose lines are one object each)
  // and the exit code: 0 only when every target succeeded.
  int printSummary(const std::string& ending) {
    size_t width = 4;
    size_t succeeded = 0;
    bool allRefused = true;
    for (auto& target : targets_) {
      width = std::max(width, target->host.size());
      succeeded += target->phase == Phase::kDone && target->outcome.success ? 1 : 0;
      allRefused =
          allRefused && target->phase == Phase::kDone && target->outcome.exitCode == kExitUsage;
    }
    if (!json_) {
      const int w = static_cast<int>(width);
      std::printf("\n%-*s  %-11s  %-24s  %s\n", w, "HOST", "RESULT", "STATUS", "TIME");
      for (auto& target : targets_) {
        std::string status = target->phase != Phase::kDone        ? "-"
                             : target->outcome.success            ? "success"
                             : target->outcome.statusName.empty() ? "-"
                                                                  : target->outcome.statusName;
        std::string time = target->phase == Phase::kDone ? secondsText(target->seconds) : "-";
        std::printf("%-*s  %-11s  %-24s  %s\n", w, target->host.c_str(), resultOf(*target),
                    status.c_str(), time.c_str());
      }
      std::printf("%zu of %zu targets succeeded%s\n", succeeded, targets_.size(), ending.c_str());
    }
    if (succeeded == targets_.size()) {
      return kExitSuccess;
    }
    return allRefused ? kExitUsage : kExitFailed;
  }

  std::string row(const TargetRun& target) const {
    char text[256];
    uint64_t words = target.display != nullptr ? target.display->doneWords() : target.words;
    double rate = target.display != nullptr ? target.display->wordsPerSecond() : target.rate;
    unsigned percent = target.total == 0 ? 0 : static_cast<unsigned>(words * 100 / target.total);
    std::string state;
    switch (target.phase) {
      case Phase::kWaiting:
        state = "waiting";
        break;
      case Phase::kRunning:
        state = target.display != nullptr ? "flashing" : "connecting";
        break;
      case Phase::kDone:
        state = target.outcome.success ? "done"
                                       : std::string("failed (") + target.outcome.statusName + ")";
        break;
    }
    std::snprintf(text, sizeof text, "%-22s %3u%%  %10llu words/s  %s", target.host.c_str(),
                  percent, static_cast<unsigned long long>(rate), state.c_str());
    return text;
  }

  // Under mutex_: one row per target, drawn over the last drawing.
  void drawRows() {
    if (rowsDrawn_) {
      std::fprintf(stderr, "\033[%zuA", targets_.size());
    }
    for (auto& target : targets_) {
      std::fprintf(stderr, "\r%s%s\n", row(*target).c_str(), kClearToEnd);
    }
    rowsDrawn_ = true;
    std::fflush(stderr);
  }

  void drawRowsUntilDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      drawRows();
      if (finished_) {
        return;
      }
      done_.wait_for(lock, kRowInterval);
    }
  }

  // Ctrl-C: every flash is cancelled at its next block; then each target's
  // state is told, the summary printed, and the process ended.
  void interrupted() {
    interruptFlashes();
    awaitCancelledFlashes();
    std::lock_guard<std::mutex> lock(mutex_);
    if (rows_) {
      drawRows();
    }
    for (auto& target : targets_) {
      if (target->phase == Phase::kDone) {
        if (rows_) {
          printOutcome(*target);
        }
        continue;
      }
      std::string message = target->phase == Phase::kWaiting
                                ? "not started; nothing was sent to it"
                                : "interrupted " + target->report->leftBehind();
      if (json_) {
        // As a lone run's object tells it, with the time a finished
        // target's object carries.
        double seconds =
            target->phase == Phase::kWaiting
                ? 0
                : std::chrono::duration<double>(Clock::now() - target->started).count();
        target->report->add("milliseconds", static_cast<uint64_t>(seconds * 1000));
        std::printf("%s\n", target->report->interruptedJson(message).c_str());
      } else {
        std::fprintf(stderr, "dmtevbus: %s: %s\n", target->host.c_str(), message.c_str());
      }
    }
    printSummary(" (interrupted)");
    std::fflush(stdout);
    std::fflush(stderr);
    // The library's calls on the workers cannot be stopped; ending the
    // process closes their connections.
    std::_Exit(kExitInterrupted);
  }

  const bool json_;
  const std::vector<int32_t>* const image_;
  const bool rows_;
  std::vector<std::unique_ptr<TargetRun>> targets_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool rowsDrawn_ = false;
};

}  // namespace

int runFleet(const Invocation& invocation) {
  // The image is read once for all targets, and a bad one refused once,
  // before any target is reached.
  std::vector<int32_t> image;
  if (invocation.command == Command::kFlash) {
    try {
      image = flashImage(invocation);
    } catch (const ImageError& error) {
      return refuseImage(invocation, error);
    }
  }
  Fleet fleet(invocation, invocation.command == Command::kFlash ? &image : nullptr);
  return fleet.run(invocation.parallel);
}

}  // namespace dmtevbus::cli
