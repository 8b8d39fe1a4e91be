// A thread for each connection being served: a slow or silent client holds
// up only its own thread. How many are served at once, and what a client
// beyond that is told, the connection book decides (connection_book.h).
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
#include "tools/simulator/net/connection_book.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator {

class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  // Waits for every thread.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Joins the threads that have ended.
  void reap();
  // Runs the work on a thread of its own; it must not throw.
  void start(std::function<void()> work);
  // Waits until every thread has ended.
  void joinAll();

 private:
  using Threads = std::list<std::thread>;
  void finished(Threads::iterator self);

  std::mutex mutex_;
  std::condition_variable changed_;
  Threads running_;
  Threads finished_;
};

// Serves one admitted connection. What it throws ends that connection and
// is logged; the others go on.
using ServeConnection = std::function<void(ServedConnection& connection)>;
// Tells a client there is no room for it, quickly and without waiting on
// it; the socket is closed afterwards.
using RefuseConnection = std::function<void(const sockets::Socket& connection)>;

// Accepts connections on the listener and serves each the book admits on a
// thread of its own, refusing the others, until the stop; returns when
// every one of them has ended. False when waiting on the listener failed.
// `server` names the server in the log.
bool serveConnections(const sockets::Socket& listener, ConnectionLimits limits,
                      const Shutdown& shutdown, const ServeConnection& serve,
                      const RefuseConnection& refuse, Log& log, const std::string& server);

}  // namespace dmtevbus::simulator
