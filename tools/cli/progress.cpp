#include "tools/cli/progress.h"

#include <string>

namespace dmtevbus::cli {

namespace {

constexpr int kBarWidth = 30;
constexpr unsigned kPlainStepPercent = 10;
// A bar redrawn more often than this only flickers.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string formatDuration(double seconds) {
  auto total = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal, uint64_t totalWords)
    : out_(out), terminal_(terminal), totalWords_(totalWords), start_(Clock::now()) {
  lastDrawn_ = start_;
}

ProgressDisplay::~ProgressDisplay() {
  if (barOpen_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}

void ProgressDisplay::update(uint64_t doneWords) {
  if (totalWords_ == 0) {
    return;
  }
  auto percent = static_cast<unsigned>(doneWords * 100 / totalWords_);
  if (terminal_) {
    Clock::time_point now = Clock::now();
    bool done = doneWords >= totalWords_;
    if (done || percent != lastPercent_ || now - lastDrawn_ >= kRedrawInterval || !barOpen_) {
      lastDrawn_ = now;
      lastPercent_ = percent;
      drawBar(doneWords, percent);
    }
    return;
  }
  // One line per step crossed; the last step is always 100 %.
  unsigned step = percent / kPlainStepPercent * kPlainStepPercent;
  if (step > lastPercent_ || (doneWords >= totalWords_ && lastPercent_ < 100)) {
    lastPercent_ = doneWords >= totalWords_ ? 100 : step;
    std::fprintf(out_, "flash: %3u%% (%llu of %llu words)\n", lastPercent_,
                 static_cast<unsigned long long>(doneWords),
                 static_cast<unsigned long long>(totalWords_));
    std::fflush(out_);
  }
}

void ProgressDisplay::drawBar(uint64_t doneWords, unsigned percent) {
  double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string rate = "-- words/s";
  std::string left = "--:-- left";
  if (seconds > 0 && doneWords > 0) {
    double wordsPerSecond = static_cast<double>(doneWords) / seconds;
    rate = std::to_string(static_cast<unsigned long long>(wordsPerSecond)) + " words/s";
    left = formatDuration(static_cast<double>(totalWords_ - doneWords) / wordsPerSecond) + " left";
  }
  int filled = static_cast<int>(percent * kBarWidth / 100);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  // \r returns to the start of the line and ESC [K clears what a longer
  // previous drawing left behind.
  std::fprintf(out_, "\r[%s] %3u%%  %s  %s\033[K", bar.c_str(), percent, rate.c_str(),
               left.c_str());
  std::fflush(out_);
  barOpen_ = true;
}

}  // namespace dmtevbus::cli
