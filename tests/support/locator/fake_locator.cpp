/*
 * Runs a fake locator on one background thread: a claimed loopback address listens at
 * kLocatorPort, and serve polls a wake-up socket, the listener and every open connection,
 * accepting, reading and answering each as it becomes ready. Test threads reach the server only
 * through the mutex-guarded queue, per-service map, default answer and connection records, and
 * through one-byte wake commands that ask it to quit or to stop listening. Each accepted
 * connection gets its record at once, so records keep arrival order even before a request arrives.
 * The destructor posts quit and joins, so the thread never outlives the object.
 */
#include "tests/support/locator/fake_locator.h"

#include <chrono>
#include <random>
#include <stdexcept>

namespace dmtevbus::testing {
namespace {

constexpr char kQuitCommand = 'q';
constexpr char kRefuseCommand = 'r';

// Takes the request target between the first and second space of a request line and keeps what
// follows its last "%2F". Example: "GET /a%2Fhttps HTTP/1.1" gives target "/a%2Fhttps" and service
// "https". No space at all gives an empty service, and a target without "%2F" comes back whole.
std::string serviceOf(const std::string& bytes) {
  const std::size_t start = bytes.find(' ');
  if (start == std::string::npos) {
    return {};
  }
  const std::size_t end = bytes.find(' ', start + 1);
  const std::string target =
      bytes.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  const std::size_t slash = target.rfind("%2F");
  // The +3 skips the three characters of "%2F" itself.
  return slash == std::string::npos ? target : target.substr(slash + 3);
}

}  // namespace

ClaimedAddress::ClaimedAddress(int thirdOctet) {
  // Parallel test processes start at different places.
  const int offset = static_cast<int>(std::random_device()() % 254);
  // Tries each fourth octet once, wrapping around: with offset 250, tried 0 to 3 give 251 to 254
  // and tried 4 gives 1, so 254 attempts cover 1 to 254 exactly once.
  for (int tried = 0; tried < 254; ++tried) {
    const int fourth = 1 + (offset + tried) % 254;
    const std::string candidate =
        "127.0." + std::to_string(thirdOctet) + "." + std::to_string(fourth);
    // Reuse lets the bind pass over connections of earlier tests still in
    // TIME_WAIT; a listening socket keeps everybody else out all the same.
    sockets::Socket listener =
        sockets::Socket::bindStream(candidate, kLocatorPort, true, sockets::Mode::kBlocking);
    if (listener.valid()) {
      text_ = candidate;
      listener_ = std::move(listener);
      return;
    }
  }
  // Reached only after every one of the 254 binds failed.
  throw std::runtime_error("fake locator: no free address in 127.0." + std::to_string(thirdOctet) +
                           ".0/24");
}

// Unlike the octet constructor, this makes a single bind and never searches for another address.
ClaimedAddress::ClaimedAddress(const std::string& address) {
  listener_ = sockets::Socket::bindStream(address, kLocatorPort, true, sockets::Mode::kBlocking);
  if (!listener_.valid()) {
    throw std::runtime_error("fake locator: " + address + ":3580 is taken");
  }
  text_ = address;
}

ClaimedAddress::~ClaimedAddress() = default;

// Forwards to the listener socket's own stopListening; a false result is reported as the address
// being lost.
void ClaimedAddress::stopListening() {
  if (!listener_.stopListening()) {
    throw std::runtime_error("fake locator: lost " + text_ + ":3580");
  }
}

// start runs in the body, after every member is constructed, so the thread never sees a half-built
// object; a failed claim throws before any thread exists.
FakeLocator::FakeLocator(int thirdOctet) : claim_(thirdOctet) {
  start();
}

FakeLocator::FakeLocator(const std::string& address) : claim_(address) {
  start();
}

void FakeLocator::start() {
  thread_ = std::thread([this] { serve(); });
}

// Quit is how serve leaves its loop apart from a poll or wake failure; the join must follow so
// that members are not destroyed under the running thread.
FakeLocator::~FakeLocator() {
  wake_.post(kQuitCommand);
  thread_.join();
}

// Example: portReply(8080) gives "Port=8080\r\n".
std::string FakeLocator::portReply(int port) {
  return "Port=" + std::to_string(port) + "\r\n";
}

// accept takes queued answers in FIFO order, one per connection, and they win over the per-service
// and default answers.
void FakeLocator::queueAnswer(LocatorAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.push_back(std::move(answer));
}

void FakeLocator::answerService(const std::string& service, LocatorAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A second call for the same service replaces the earlier answer.
  byService_[service] = std::move(answer);
}

void FakeLocator::setDefaultAnswer(LocatorAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  defaultAnswer_ = std::move(answer);
}

// Blocks until the server thread has run its stopListening, checking every millisecond. refusing_
// is set even when the address was lost, so the wait ends either way, and addressLost_ is checked
// after it.
void FakeLocator::refuseConnections() {
  wake_.post(kRefuseCommand);
  // Connections made after this returns must find nobody listening.
  while (!refusing_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (addressLost_.load()) {
    throw std::runtime_error("fake locator: lost " + address() + ":3580 when it stopped listening");
  }
}

// Returns a copy taken under the lock, so the test can read it while the server keeps appending.
std::vector<LocatorConnection> FakeLocator::connections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_;
}

// A record not yet answered has an empty service, because service is filled in only by respond.
std::vector<std::string> FakeLocator::servicesAsked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> services;
  for (const LocatorConnection& record : records_) {
    services.push_back(record.service);
  }
  return services;
}

// Runs on the server thread: a failure is reported to the test's thread
// rather than thrown here, where it would end the whole program.
void FakeLocator::stopListening() {
  // The guard makes a second refuse command or refuseLater answer do nothing.
  if (listening_) {
    try {
      claim_.stopListening();
    } catch (const std::runtime_error&) {
      addressLost_.store(true);
    }
    listening_ = false;
    // Set last, after listening_ is false, so refuseConnections returns only once the listener has
    // left the poll set.
    refusing_.store(true);
  }
}

void FakeLocator::serve() {
  for (;;) {
    // Rebuilt on each pass: index 0 is the wake socket, 1 the listener (kNoSocket once it stops
    // listening), and from 2 on the open connections in open_'s order.
    std::vector<sockets::Polled> watched;
    watched.push_back({wake_.watched(), true, false});
    watched.push_back({listening_ ? claim_.listener().native() : sockets::kNoSocket, true, false});
    for (const Open& open : open_) {
      watched.push_back({open.socket.native(), true, false});
    }
    // A poll failure ends the thread without a report.
    if (!sockets::poll(watched, -1)) {
      return;
    }
    if (watched[0].readable) {
      char command = 0;
      // A failed take also ends the thread; any command other than quit is handled as refuse.
      if (!wake_.take(command) || command == kQuitCommand) {
        return;
      }
      stopListening();
    }
    // Connections first: one accepted now is not in watched yet.
    for (std::size_t index = open_.size(); index-- > 0;) {
      if (watched[index + 2].readable && !readFrom(open_[index])) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
    // listening_ is checked again because a refuse command, or a refuseLater answer, handled
    // earlier in this same pass may have stopped the listener.
    if (listening_ && watched[1].readable) {
      accept();
    }
  }
}

void FakeLocator::accept() {
  // An invalid socket means no connection could be taken, and the pass simply goes on.
  sockets::Socket socket = claim_.listener().accept(sockets::Mode::kNonBlocking);
  if (!socket.valid()) {
    return;
  }
  Open open;
  open.socket = std::move(socket);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The record is created on accept, before any byte arrives, so records_ and servicesAsked
    // follow connection order.
    open.record = records_.size();
    records_.emplace_back();
    if (!queue_.empty()) {
      open.answer = std::move(queue_.front());
      queue_.pop_front();
      open.scripted = true;
    }
  }
  // An answer that does not wait is sent at once; respond may close the socket, and a closed
  // connection is not kept in open_.
  if (open.scripted && !open.answer.waitForRequest) {
    respond(open);
    if (!open.socket.valid()) {
      return;
    }
  }
  open_.push_back(std::move(open));
}

// Reads one chunk per readiness; kWouldBlock leaves the connection open with nothing done.
bool FakeLocator::readFrom(Open& open) {
  char chunk[4096];
  const long got = open.socket.receive(chunk, sizeof chunk);
  if (got == sockets::kWouldBlock) {
    return true;
  }
  // A peer that closed (0) or failed (negative) counts as a complete request, so it still gets its
  // answer.
  bool complete = got <= 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    LocatorConnection& record = records_[open.record];
    if (got > 0) {
      record.bytes.append(chunk, static_cast<std::size_t>(got));
    }
    // The blank line may arrive split over chunks, so the search runs over all the bytes recorded
    // so far.
    complete = complete || record.bytes.find("\r\n\r\n") != std::string::npos;
  }
  // Answers at most once; later data on a held-open connection is only recorded. Example: a peer
  // that closes right after its headers is answered, then dropped because got is 0.
  if (!open.answered && complete) {
    respond(open);
    return open.socket.valid() && got > 0;
  }
  return got > 0;
}

// Sends the answer, then closes the connection unless it is to stay open;
// a closed connection is marked by an invalid socket.
void FakeLocator::respond(Open& open) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    LocatorConnection& record = records_[open.record];
    // The service is read from the bytes present at answer time, so an answer sent at accept sees
    // none and records an empty service.
    record.service = serviceOf(record.bytes);
    if (!open.scripted) {
      const auto found = byService_.find(record.service);
      // An unscripted connection chooses now: its service's answer, else the default. The answer
      // is copied into open, so later changes by the test leave this connection alone.
      open.answer = found != byService_.end() ? found->second : defaultAnswer_;
    }
  }
  open.answered = true;
  open.socket.sendAll(open.answer.reply);
  if (open.answer.refuseLater) {
    // Listening stops only after the reply is sent, so this connection is answered while later
    // ones are refused.
    stopListening();
  }
  if (open.answer.holdOpen) {
    return;
  }
  // Whatever else the client sent before the close still belongs to its
  // request.
  char chunk[4096];
  // Drains without waiting until nothing more is there, the peer closes or the receive fails; then
  // the socket is closed.
  for (;;) {
    const long got = open.socket.receive(chunk, sizeof chunk, true);
    if (got <= 0) {
      break;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    records_[open.record].bytes.append(chunk, static_cast<std::size_t>(got));
  }
  open.socket.close();
}

// Up to 100 attempts 100 ms apart, about ten seconds; any std::runtime_error from construction
// leads to another try.
std::unique_ptr<FakeLocator> claimLocalMachineLocator() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      return std::make_unique<FakeLocator>(std::string("127.0.0.1"));
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return nullptr;
}

}  // namespace dmtevbus::testing
