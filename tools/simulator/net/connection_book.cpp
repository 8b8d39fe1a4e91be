/*
 * Keeps the admitted connections under one mutex that each ServedConnection also locks, so the
 * accepting thread can drop a connection while that connection's own thread waits on it. admit
 * counts the live entries, drops the droppable one that has waited longest when a limit is
 * reached, and then registers the new connection by raw pointer, which the destructor removes
 * again. Dropping sets a flag and hangs up the socket, and the serving thread's waits check that
 * flag.
 */
#include "tools/simulator/net/connection_book.h"

#include <algorithm>
#include <utility>

namespace dmtevbus::simulator {

ServedConnection::ServedConnection(ConnectionBook& book, sockets::Socket socket,
                                   std::string peerAddress, uint16_t peerPort)
    : book_(book),
      socket_(std::move(socket)),
      peerAddress_(std::move(peerAddress)),
      peerPort_(peerPort),
      waitingSince_(std::chrono::steady_clock::now()) {}

// Restarts the clock, so longestWaiting ranks a connection by when its current wait for a request
// began, not by when it was admitted.
void ServedConnection::waiting(bool mayDrop) {
  std::lock_guard<std::mutex> hold(book_.mutex_);
  waiting_ = true;
  mayDrop_ = mayDrop;
  waitingSince_ = std::chrono::steady_clock::now();
}

sockets::Ready ServedConnection::waitForRequest(const sockets::WakeUp& stop, int timeoutMs) {
  // A drop hangs the socket up, which wakes a wait on POSIX but not on
  // Winsock: there the drop is seen between short waits.
  constexpr int kDropCheckMs = 250;
  // The deadline is fixed once, and each pass waits at most kDropCheckMs: with timeoutMs 1000
  // there are about four 250 ms waits before kTimedOut.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      return sockets::Ready::kTimedOut;
    }
    const sockets::Ready ready =
        socket_.waitReadable(stop, static_cast<int>(std::min<long long>(left, kDropCheckMs)));
    if (ready != sockets::Ready::kTimedOut) {
      return ready;
    }
    // The flag is checked only after a short wait times out, so a drop is seen within about
    // kDropCheckMs; kReady then sends the caller on to serving(), which returns false.
    std::lock_guard<std::mutex> hold(book_.mutex_);
    if (dropped_) {
      return sockets::Ready::kReady;
    }
  }
}

bool ServedConnection::serving() {
  std::lock_guard<std::mutex> hold(book_.mutex_);
  waiting_ = false;
  return !dropped_;
}

void ServedConnection::close() {
  // Under the book's lock: a drop must never hang up a descriptor that
  // was closed and perhaps given to another socket.
  std::lock_guard<std::mutex> hold(book_.mutex_);
  socket_.close();
}

std::shared_ptr<ServedConnection> ConnectionBook::admit(sockets::Socket& socket,
                                                        const std::string& peerAddress,
                                                        uint16_t peerPort) {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t all = 0;
  size_t ofAddress = 0;
  // Dropped entries stay listed until their threads remove them, but they count toward neither
  // limit.
  for (const ServedConnection* entry : entries_) {
    if (!entry->dropped_) {
      ++all;
      ofAddress += entry->peerAddress_ == peerAddress ? 1 : 0;
    }
  }
  // The address's own share first: a client past it makes room only
  // among its own connections.
  const bool addressFull = ofAddress >= limits_.mostPerAddress;
  if (addressFull || all >= limits_.most) {
    // With limits 64 and 32, an address's 33rd connection can push out only a waiting connection
    // of that same address; a full server whose client is under its share looks among all
    // connections, which the empty string selects.
    ServedConnection* victim = longestWaiting(addressFull ? peerAddress : std::string());
    if (victim == nullptr) {
      return nullptr;
    }
    drop(*victim);
  }
  auto admitted =
      std::make_shared<ServedConnection>(*this, std::move(socket), peerAddress, peerPort);
  entries_.push_back(admitted.get());
  return admitted;
}

ServedConnection::~ServedConnection() {
  book_.remove(*this);
}

void ConnectionBook::remove(const ServedConnection& connection) {
  std::lock_guard<std::mutex> hold(mutex_);
  entries_.remove_if([&connection](const ServedConnection* entry) { return entry == &connection; });
}

size_t ConnectionBook::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const ServedConnection* entry) { return !entry->dropped_; }));
}

ServedConnection* ConnectionBook::longestWaiting(const std::string& address) const {
  ServedConnection* found = nullptr;
  for (ServedConnection* entry : entries_) {
    if (entry->dropped_ || !entry->waiting_ || !entry->mayDrop_ ||
        (!address.empty() && entry->peerAddress_ != address)) {
      continue;
    }
    if (found == nullptr || entry->waitingSince_ < found->waitingSince_) {
      found = entry;
    }
  }
  return found;
}

void ConnectionBook::drop(ServedConnection& connection) {
  connection.dropped_ = true;
  if (connection.socket_.valid()) {
    connection.socket_.hangUp();
  }
}

}  // namespace dmtevbus::simulator
