// A thread for each connection being served, at most a fixed number at
// once: a slow or silent client holds up only its own thread, and a flood
// of them waits in the listener's backlog instead of taking every thread
// the machine has.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tools/simulator/log.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator {

class ConnectionThreads {
 public:
  explicit ConnectionThreads(size_t most) : most_(most) {}
  // Waits for every thread.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Waits until fewer than the most threads run; false when the stop came
  // first.
  bool waitForRoom(const Shutdown& shutdown);
  // Runs the work on a thread of its own; it must not throw.
  void start(std::function<void()> work);
  // Waits until every thread has ended.
  void joinAll();

 private:
  using Threads = std::list<std::thread>;
  void finished(Threads::iterator self);
  void reap();

  size_t most_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Threads running_;
  Threads finished_;
};

// Serves one accepted connection. What it throws ends that connection and
// is logged; the others go on.
using ServeConnection = std::function<void(sockets::Socket& connection,
                                           const std::string& peerAddress, uint16_t peerPort)>;

// Accepts connections on the listener and serves each on a thread of its
// own, at most `most` at once, until the stop; returns when every one of
// them has ended. False when waiting on the listener failed. `server`
// names the server in the log line of a connection that failed.
bool serveConnections(const sockets::Socket& listener, size_t most, const Shutdown& shutdown,
                      const ServeConnection& serve, Log& log, const std::string& server);

}  // namespace dmtevbus::simulator
