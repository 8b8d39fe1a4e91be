// Shows how far a firmware download has come, on stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace dmtevbus::cli {

// On a terminal: one bar with percent, words per second and the time left,
// drawn at once and redrawn in place, with room for a notice on the line
// below it. Elsewhere (a log, a pipe): a plain line at every tenth of the
// way, so logs stay short and readable, and no notices. Safe to call from
// several threads.
class ProgressDisplay {
 public:
  // linePrefix starts each plain line (a fleet's host); a null out shows
  // nothing and only counts, for a fleet's rows to read.
  ProgressDisplay(std::FILE* out, bool terminal, uint64_t totalWords, std::string linePrefix = {});
  // Finishes the display.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void update(uint64_t doneWords);
  // Shows text on the line below the bar until clearNotice().
  void showNotice(const std::string& text);
  void clearNotice();
  // Says text on a line of its own and starts again from no words: a
  // download that begins anew.
  void restart(const std::string& text);
  // Ends the bar and removes its notice, so that later messages start on a
  // line of their own; the display shows nothing more.
  void finish();

  // The words sent so far, and their rate since the download began.
  uint64_t doneWords();
  uint64_t totalWords() const { return totalWords_; }
  double wordsPerSecond();

 private:
  using Clock = std::chrono::steady_clock;

  void drawBar();

  std::mutex mutex_;
  std::FILE* out_;
  bool terminal_;
  std::string linePrefix_;
  bool finished_ = false;
  const uint64_t totalWords_;
  uint64_t doneWords_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  unsigned lastPercent_ = 0;
  bool noticeShown_ = false;
};

}  // namespace dmtevbus::cli
