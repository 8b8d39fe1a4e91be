/*
 * Runs one background thread that calls notify(true) when a request marked by begin() has gone
 * without end() for the quiet time, and has end() take that notice back with notify(false). The
 * flags waiting_, told_ and stopping_ and the start time since_ are shared under one mutex, and
 * the condition variable wakes the thread on begin() and on destruction. The thread starts in the
 * constructor; thread_ is declared last, so every member it reads is already set. The destructor
 * stops and joins it.
 */
#include "tools/cli/answer_watch.h"

#include <utility>

namespace dmtevbus::cli {

AnswerWatch::AnswerWatch(std::chrono::steady_clock::duration quiet, Notify notify)
    : quiet_(quiet), notify_(std::move(notify)), thread_([this] { watch(); }) {}

AnswerWatch::~AnswerWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void AnswerWatch::begin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = true;
    told_ = false;
    since_ = std::chrono::steady_clock::now();
  }
  changed_.notify_one();
}

void AnswerWatch::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = false;
  if (told_) {
    told_ = false;
    // Under the lock, so that it cannot overtake the notice it takes back.
    notify_(false);
  }
}

void AnswerWatch::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!waiting_ || told_) {
      changed_.wait(lock);
      continue;
    }
    auto due = since_ + quiet_;
    // A timed wait can end early or spuriously, and a new begin() can move since_, so the loop
    // checks again after every wake.
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    told_ = true;
    notify_(true);
  }
}

}  // namespace dmtevbus::cli
