// Shows how far a firmware download has come, on stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace dmtevbus::cli {

// On a terminal: one bar with percent, words per second and the time left,
// redrawn in place. Elsewhere (a log, a pipe): a plain line at every tenth
// of the way, so logs stay short and readable.
class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* out, bool terminal, uint64_t totalWords);
  // Ends a bar that is still open, so later messages start on a line of
  // their own.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void update(uint64_t doneWords);

 private:
  using Clock = std::chrono::steady_clock;

  void drawBar(uint64_t doneWords, unsigned percent);

  std::FILE* out_;
  bool terminal_;
  uint64_t totalWords_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;
  unsigned lastPercent_ = 0;
  bool barOpen_ = false;
};

}  // namespace dmtevbus::cli
