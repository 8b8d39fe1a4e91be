// The connections a server serves and which of them wait for a request, so
// that a new client is always answered at once: when every connection is
// taken (or every one its address may have), the one that has waited
// longest for a request makes room, and when none waits the new client is
// refused. A client that holds many connections, idle or slow, holds up
// only its own share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "tools/sockets/socket.h"
#include "tools/sockets/wake_up.h"

namespace dmtevbus::simulator {

struct ConnectionLimits {
  // Connections served at once, and of them from one client address.
  size_t most = 0;
  size_t mostPerAddress = 0;
};

class ConnectionBook;

// One admitted connection, shared by the thread that serves it and the
// accepting thread, which may drop it while it waits for a request.
class ServedConnection {
 public:
  ServedConnection(ConnectionBook& book, sockets::Socket socket, std::string peerAddress,
                   uint16_t peerPort);
  // Leaves the book, so that it never counts or drops a connection that is gone.
  ~ServedConnection();
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

  // For sending and receiving; closed only through close().
  const sockets::Socket& socket() const { return socket_; }
  const std::string& peerAddress() const { return peerAddress_; }
  uint16_t peerPort() const { return peerPort_; }

  // Waiting for the next request from now on (an admitted connection
  // starts so): it may be dropped to make room unless mayDrop is false,
  // for a connection that holds what its client relies on.
  void waiting(bool mayDrop);
  // Waits up to timeoutMs for the client's next bytes, the stop or a drop
  // (then kReady, and serving() tells).
  sockets::Ready waitForRequest(const sockets::WakeUp& stop, int timeoutMs);
  // A request begins; false when the connection was dropped meanwhile.
  bool serving();
  // Closes the socket; the book no longer touches it.
  void close();

 private:
  friend class ConnectionBook;

  ConnectionBook& book_;
  sockets::Socket socket_;
  std::string peerAddress_;
  uint16_t peerPort_ = 0;
  // Guarded by the book's lock.
  bool waiting_ = true;
  bool mayDrop_ = true;
  bool dropped_ = false;
  std::chrono::steady_clock::time_point waitingSince_;
};

class ConnectionBook {
 public:
  explicit ConnectionBook(ConnectionLimits limits) : limits_(limits) {}
  ConnectionBook(const ConnectionBook&) = delete;
  ConnectionBook& operator=(const ConnectionBook&) = delete;

  // The admitted connection, which takes the socket, or nullptr (the
  // socket left with the caller) when there is no room for it even after
  // dropping the connection that has waited longest for a request (of
  // the same address when that address has all it may have).
  std::shared_ptr<ServedConnection> admit(sockets::Socket& socket, const std::string& peerAddress,
                                          uint16_t peerPort);
  // Called when the connection's thread is done with it.
  void remove(const ServedConnection& connection);
  // Connections admitted and not dropped.
  size_t count() const;

 private:
  friend class ServedConnection;
  using Entries = std::list<ServedConnection*>;

  // The connection to drop among those of the address (all when empty),
  // or nullptr.
  ServedConnection* longestWaiting(const std::string& address) const;
  void drop(ServedConnection& connection);

  ConnectionLimits limits_;
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace dmtevbus::simulator
