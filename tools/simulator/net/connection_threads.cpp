#include "tools/simulator/net/connection_threads.h"

#include <chrono>
#include <memory>
#include <string>

namespace dmtevbus::simulator {

namespace {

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

bool serveConnections(const sockets::Socket& listener, ConnectionLimits limits,
                      const Shutdown& shutdown, const ServeConnection& serve,
                      const RefuseConnection& refuse, Log& log, const std::string& server) {
  // Declared first, so that it outlives every thread that uses it.
  ConnectionBook book(limits);
  ConnectionThreads threads;
  bool failed = false;
  // Told once for each spell of refusals, not for each client.
  bool refusing = false;
  while (!shutdown.begun()) {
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
    threads.reap();
    std::shared_ptr<ServedConnection> connection = book.admit(accepted, peerAddress, peerPort);
    if (!connection) {
      try {
        if (!refusing) {
          log.event("the " + server + " refuses new connections (the first from " + peerAddress +
                    "): all " + std::to_string(limits.most) + " it serves at once, or the " +
                    std::to_string(limits.mostPerAddress) +
                    " of one address, are busy with requests");
        }
        refusing = true;
        refuse(accepted);
      } catch (...) {
      }
      accepted.close();
      continue;
    }
    refusing = false;
    threads.start([&serve, &log, &server, &book, connection] {
      // Out of memory, say: this connection ends, the server goes on, and
      // the log tells why.
      try {
        serve(*connection);
      } catch (...) {
        // The line itself may fail in turn (no memory for it): then only
        // the line is lost, not the server.
        try {
          log.event("the " + server + "'s connection from " + connection->peerAddress() +
                    " ended by an unexpected failure: " + failureText());
        } catch (...) {
        }
      }
      connection->close();
      book.remove(*connection);
    });
  }
  threads.joinAll();
  return !failed;
}

}  // namespace dmtevbus::simulator
