#include "tools/cli/progress.h"

#include <utility>

namespace dmtevbus::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr unsigned kPlainStepPercent = 10;
// A bar redrawn more often than this only flickers.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// ESC [K clears the rest of the line, ESC [A moves up one line.
constexpr const char* kClearToEnd = "\033[K";
constexpr const char* kLineUp = "\033[A";

std::string formatDuration(double seconds) {
  auto total = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal, uint64_t totalWords,
                                 std::string linePrefix)
    : out_(out),
      terminal_(terminal && out != nullptr),
      linePrefix_(std::move(linePrefix)),
      totalWords_(totalWords),
      start_(Clock::now()) {
  lastDrawn_ = start_;
  if (terminal_) {
    std::lock_guard<std::mutex> lock(mutex_);
    drawBar();
  }
}

ProgressDisplay::~ProgressDisplay() {
  finish();
}

void ProgressDisplay::update(uint64_t doneWords) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (totalWords_ == 0 || finished_) {
    return;
  }
  doneWords_ = doneWords;
  if (out_ == nullptr) {
    return;
  }
  auto percent = static_cast<unsigned>(doneWords * 100 / totalWords_);
  if (terminal_) {
    Clock::time_point now = Clock::now();
    bool done = doneWords >= totalWords_;
    if (done || percent != lastPercent_ || now - lastDrawn_ >= kRedrawInterval) {
      lastDrawn_ = now;
      lastPercent_ = percent;
      drawBar();
    }
    return;
  }
  // One line per step crossed; the last step is always 100 %.
  unsigned step = percent / kPlainStepPercent * kPlainStepPercent;
  if (step > lastPercent_ || (doneWords >= totalWords_ && lastPercent_ < 100)) {
    lastPercent_ = doneWords >= totalWords_ ? 100 : step;
    std::fprintf(out_, "%sflash: %3u%% (%llu of %llu words)\n", linePrefix_.c_str(), lastPercent_,
                 static_cast<unsigned long long>(doneWords),
                 static_cast<unsigned long long>(totalWords_));
    std::fflush(out_);
  }
}

void ProgressDisplay::showNotice(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_ || finished_) {
    return;
  }
  // Down to the line below the bar, the notice, and back up to the bar.
  std::fprintf(out_, "\n%s%s%s", text.c_str(), kClearToEnd, kLineUp);
  noticeShown_ = true;
  drawBar();
}

void ProgressDisplay::clearNotice() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!noticeShown_ || finished_) {
    return;
  }
  std::fprintf(out_, "\n%s%s", kClearToEnd, kLineUp);
  noticeShown_ = false;
  drawBar();
}

void ProgressDisplay::restart(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) {
    return;
  }
  if (terminal_) {
    if (noticeShown_) {
      std::fprintf(out_, "\n%s%s", kClearToEnd, kLineUp);
      noticeShown_ = false;
    }
    // The text where the bar stood; the new bar on the line below it.
    std::fprintf(out_, "\r%s%s\n", text.c_str(), kClearToEnd);
  } else if (out_ != nullptr) {
    std::fprintf(out_, "%sflash: %s\n", linePrefix_.c_str(), text.c_str());
  }
  doneWords_ = 0;
  lastPercent_ = 0;
  start_ = Clock::now();
  lastDrawn_ = start_;
  if (terminal_) {
    drawBar();
  }
  if (out_ != nullptr) {
    std::fflush(out_);
  }
}

void ProgressDisplay::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) {
    return;
  }
  finished_ = true;
  if (terminal_) {
    // Onto the line below the bar, emptied of any notice.
    std::fprintf(out_, "\n\r%s", kClearToEnd);
    std::fflush(out_);
  }
}

uint64_t ProgressDisplay::doneWords() {
  std::lock_guard<std::mutex> lock(mutex_);
  return doneWords_;
}

double ProgressDisplay::wordsPerSecond() {
  std::lock_guard<std::mutex> lock(mutex_);
  double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  return seconds > 0 ? static_cast<double>(doneWords_) / seconds : 0.0;
}

void ProgressDisplay::drawBar() {
  unsigned percent = totalWords_ == 0 ? 100 : static_cast<unsigned>(doneWords_ * 100 / totalWords_);
  double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string rate = "-- words/s";
  std::string left = "--:-- left";
  if (seconds > 0 && doneWords_ > 0) {
    double wordsPerSecond = static_cast<double>(doneWords_) / seconds;
    rate = std::to_string(static_cast<unsigned long long>(wordsPerSecond)) + " words/s";
    left = formatDuration(static_cast<double>(totalWords_ - doneWords_) / wordsPerSecond) + " left";
  }
  int filled = static_cast<int>(percent * kBarWidth / 100);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  // \r returns to the start of the line and the clearing removes what a
  // longer previous drawing left behind.
  std::fprintf(out_, "\r[%s] %3u%%  %s  %s%s", bar.c_str(), percent, rate.c_str(), left.c_str(),
               kClearToEnd);
  std::fflush(out_);
}

}  // namespace dmtevbus::cli
