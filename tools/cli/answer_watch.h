// Notices a request that has waited long for its answer, so that a user at
// a terminal learns that the tool still waits and how to stop it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dmtevbus::cli {

// The library waits for an answer without limit; after this long the user
// is told so.
constexpr std::chrono::seconds kNoAnswerNotice{10};

// Between begin() and end(), calls notify(true) once the request has waited
// `quiet`; end() then calls notify(false). notify runs on the watch's own
// thread or in end(), never twice at once.
class AnswerWatch {
 public:
  using Notify = std::function<void(bool waiting)>;

  AnswerWatch(std::chrono::steady_clock::duration quiet, Notify notify);
  ~AnswerWatch();
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  void begin();
  void end();

 private:
  void watch();

  const std::chrono::steady_clock::duration quiet_;
  const Notify notify_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool told_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point since_;
  std::thread thread_;
};

}  // namespace dmtevbus::cli
