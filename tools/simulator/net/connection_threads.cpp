#include "tools/simulator/net/connection_threads.h"

#include <chrono>
#include <memory>
#include <string>

namespace dmtevbus::simulator {

namespace {

// How often a wait for room looks whether the stop has come; it waits only
// while every thread is taken.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// After a failed accept (no descriptors left, say), the listener stays
// readable; a short rest keeps the loop from spinning.
constexpr auto kAcceptRest = std::chrono::milliseconds(10);

// What the exception being handled says; called only inside a handler.
std::string failureText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "not a standard exception";
  }
}

}  // namespace

ConnectionThreads::~ConnectionThreads() {
  joinAll();
}

bool ConnectionThreads::waitForRoom(const Shutdown& shutdown) {
  reap();
  std::unique_lock<std::mutex> hold(mutex_);
  while (running_.size() >= most_) {
    if (shutdown.begun()) {
      return false;
    }
    changed_.wait_for(hold, kStopCheck);
  }
  return !shutdown.begun();
}

void ConnectionThreads::start(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(mutex_);
  running_.emplace_back();
  Threads::iterator self = std::prev(running_.end());
  // The thread cannot finish before it is stored: finished() waits for the
  // lock held here.
  *self = std::thread([this, self, work = std::move(work)] {
    work();
    finished(self);
  });
}

void ConnectionThreads::finished(Threads::iterator self) {
  std::lock_guard<std::mutex> hold(mutex_);
  finished_.splice(finished_.end(), running_, self);
  changed_.notify_all();
}

void ConnectionThreads::reap() {
  Threads done;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    done.swap(finished_);
  }
  for (std::thread& thread : done) {
    thread.join();
  }
}

void ConnectionThreads::joinAll() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return running_.empty(); });
  }
  reap();
}

bool serveConnections(const sockets::Socket& listener, size_t most, const Shutdown& shutdown,
                      const ServeConnection& serve, Log& log, const std::string& server) {
  ConnectionThreads threads(most);
  bool failed = false;
  while (threads.waitForRoom(shutdown)) {
    sockets::Ready ready = listener.waitReadable(shutdown.wakeUp(), -1);
    if (ready == sockets::Ready::kWoken) {
      break;
    }
    if (ready == sockets::Ready::kFailed) {
      failed = true;
      break;
    }
    if (ready == sockets::Ready::kTimedOut) {
      continue;
    }
    std::string peerAddress;
    uint16_t peerPort = 0;
    sockets::Socket accepted =
        listener.accept(sockets::Mode::kNonBlocking, &peerAddress, &peerPort);
    if (!accepted.valid()) {
      std::this_thread::sleep_for(kAcceptRest);
      continue;
    }
    // std::function wants a copyable callable; the socket moves in once.
    auto connection = std::make_shared<sockets::Socket>(std::move(accepted));
    threads.start([&serve, &log, &server, connection, peerAddress, peerPort] {
      // Out of memory, say: this connection ends, the server goes on, and
      // the log tells why.
      try {
        serve(*connection, peerAddress, peerPort);
      } catch (...) {
        // The line itself may fail in turn (no memory for it): then only
        // the line is lost, not the server.
        try {
          log.event("the " + server + "'s connection from " + peerAddress +
                    " ended by an unexpected failure: " + failureText());
        } catch (...) {
        }
      }
    });
  }
  threads.joinAll();
  return !failed;
}

}  // namespace dmtevbus::simulator
