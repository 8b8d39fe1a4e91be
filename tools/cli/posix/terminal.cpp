// Terminal and Ctrl-C on POSIX systems: SIGINT is blocked in every thread
// and taken by a thread of the handler's own with sigwait, so onInterrupt may
// lock and print as ordinary code does, which a signal handler may not.
#include "tools/cli/terminal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace dmtevbus::cli {

bool prepareTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

struct InterruptHandler::State {
  std::function<void()> onInterrupt;
  sigset_t interrupt{};
  sigset_t previousMask{};
  std::atomic<bool> stopping{false};
  std::thread waiter;
};

InterruptHandler::InterruptHandler(std::function<void()> onInterrupt) : state_(nullptr) {
  // A process started with SIGINT ignored (a background job of a script)
  // keeps ignoring it. Blocked, an ignored SIGINT would stay pending
  // for sigwait instead of being discarded, so nothing is set up.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_IGN) {
    return;
  }
  state_ = new State;
  state_->onInterrupt = std::move(onInterrupt);
  sigemptyset(&state_->interrupt);
  sigaddset(&state_->interrupt, SIGINT);
  // Threads started from now on, libcurl's among them, inherit the mask.
  int error = pthread_sigmask(SIG_BLOCK, &state_->interrupt, &state_->previousMask);
  if (error != 0) {
    delete state_;
    throw std::system_error(error, std::generic_category(), "blocking SIGINT");
  }
  try {
    state_->waiter = std::thread([state = state_] {
      for (;;) {
        int signal = 0;
        if (sigwait(&state->interrupt, &signal) != 0 || state->stopping) {
          return;
        }
        state->onInterrupt();
      }
    });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
    delete state_;
    throw;
  }
}

InterruptHandler::~InterruptHandler() {
  if (state_ == nullptr) {
    return;
  }
  // A SIGINT for the waiter alone wakes it; it sees stopping and ends.
  state_->stopping = true;
  pthread_kill(state_->waiter.native_handle(), SIGINT);
  state_->waiter.join();
  pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
  delete state_;
}

}  // namespace dmtevbus::cli
