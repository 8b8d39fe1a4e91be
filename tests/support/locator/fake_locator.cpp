#include "tests/support/locator/fake_locator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace dmtevbus::testing {
namespace {

constexpr char kQuitCommand = 'q';
constexpr char kRefuseCommand = 'r';

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("fake locator: " + what + ": " + std::strerror(errno));
}

// Binds and listens on address:3580; -1 when another socket holds it.
int tryListen(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  // Reuse lets the bind pass over connections of earlier tests still in
  // TIME_WAIT; a listening socket keeps everybody else out all the same.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kLocatorPort);
  local.sin_addr.s_addr = ::inet_addr(address.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string serviceOf(const std::string& bytes) {
  const std::size_t start = bytes.find(' ');
  if (start == std::string::npos) {
    return {};
  }
  const std::size_t end = bytes.find(' ', start + 1);
  const std::string target =
      bytes.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  const std::size_t slash = target.rfind("%2F");
  return slash == std::string::npos ? target : target.substr(slash + 3);
}

void sendEverything(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t moved = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (moved > 0) {
      sent += static_cast<std::size_t>(moved);
    } else if (moved < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd writable = {fd, POLLOUT, 0};
      ::poll(&writable, 1, 1000);
    } else {
      return;
    }
  }
}

}  // namespace

ClaimedAddress::ClaimedAddress(int thirdOctet) {
  const int offset = static_cast<int>(::getpid() % 254);
  for (int tried = 0; tried < 254; ++tried) {
    const int fourth = 1 + (offset + tried) % 254;
    const std::string candidate =
        "127.0." + std::to_string(thirdOctet) + "." + std::to_string(fourth);
    const int fd = tryListen(candidate);
    if (fd >= 0) {
      text_ = candidate;
      listener_ = fd;
      return;
    }
  }
  throw std::runtime_error("fake locator: no free address in 127.0." + std::to_string(thirdOctet) +
                           ".0/24");
}

ClaimedAddress::ClaimedAddress(const std::string& address) {
  listener_ = tryListen(address);
  if (listener_ < 0) {
    throw std::runtime_error("fake locator: " + address + ":3580 is taken");
  }
  text_ = address;
}

ClaimedAddress::~ClaimedAddress() {
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

// Shutting a listening socket down makes it stop listening while it stays
// bound. Without reuse, no other socket can bind the address then, so it
// remains this process's.
void ClaimedAddress::stopListening() {
  const int reuse = 0;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  ::shutdown(listener_, SHUT_RD);
}

FakeLocator::FakeLocator(int thirdOctet) : claim_(thirdOctet) {
  start();
}

FakeLocator::FakeLocator(const std::string& address) : claim_(address) {
  start();
}

void FakeLocator::start() {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];
  thread_ = std::thread([this] { serve(); });
}

FakeLocator::~FakeLocator() {
  const char command = kQuitCommand;
  (void)!::write(wakeWrite_, &command, 1);
  thread_.join();
  for (const Open& open : open_) {
    ::close(open.fd);
  }
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

std::string FakeLocator::portReply(int port) {
  return "Port=" + std::to_string(port) + "\r\n";
}

void FakeLocator::queueAnswer(LocatorAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.push_back(std::move(answer));
}

void FakeLocator::answerService(const std::string& service, LocatorAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  byService_[service] = std::move(answer);
}

void FakeLocator::setDefaultAnswer(LocatorAnswer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  defaultAnswer_ = std::move(answer);
}

void FakeLocator::refuseConnections() {
  const char command = kRefuseCommand;
  (void)!::write(wakeWrite_, &command, 1);
  // Connections made after this returns must find nobody listening.
  while (!refusing_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<LocatorConnection> FakeLocator::connections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_;
}

std::vector<std::string> FakeLocator::servicesAsked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> services;
  for (const LocatorConnection& record : records_) {
    services.push_back(record.service);
  }
  return services;
}

void FakeLocator::stopListening() {
  if (listening_) {
    claim_.stopListening();
    listening_ = false;
    refusing_.store(true);
  }
}

void FakeLocator::serve() {
  for (;;) {
    std::vector<pollfd> watched;
    watched.push_back({wakeRead_, POLLIN, 0});
    watched.push_back({listening_ ? claim_.listener() : -1, POLLIN, 0});
    for (const Open& open : open_) {
      watched.push_back({open.fd, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (watched[0].revents != 0) {
      char command = 0;
      if (::read(wakeRead_, &command, 1) != 1 || command == kQuitCommand) {
        return;
      }
      stopListening();
    }
    // Connections first: one accepted now is not in watched yet.
    for (std::size_t index = open_.size(); index-- > 0;) {
      if (watched[index + 2].revents != 0 && !readFrom(open_[index])) {
        if (open_[index].fd >= 0) {
          ::close(open_[index].fd);
        }
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
    if (listening_ && watched[1].revents != 0) {
      accept();
    }
  }
}

void FakeLocator::accept() {
  const int fd = ::accept4(claim_.listener(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    return;
  }
  Open open;
  open.fd = fd;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    open.record = records_.size();
    records_.emplace_back();
    if (!queue_.empty()) {
      open.answer = std::move(queue_.front());
      queue_.pop_front();
      open.scripted = true;
    }
  }
  if (open.scripted && !open.answer.waitForRequest) {
    respond(open);
    if (open.fd < 0) {
      return;
    }
  }
  open_.push_back(open);
}

bool FakeLocator::readFrom(Open& open) {
  char chunk[4096];
  const ssize_t got = ::recv(open.fd, chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return true;
  }
  bool complete = got <= 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    LocatorConnection& record = records_[open.record];
    if (got > 0) {
      record.bytes.append(chunk, static_cast<std::size_t>(got));
    }
    complete = complete || record.bytes.find("\r\n\r\n") != std::string::npos;
  }
  if (!open.answered && complete) {
    respond(open);
    return open.fd >= 0 && got > 0;
  }
  return got > 0;
}

// Sends the answer, then closes the connection unless it is to stay open;
// a closed connection is marked by fd -1.
void FakeLocator::respond(Open& open) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    LocatorConnection& record = records_[open.record];
    record.service = serviceOf(record.bytes);
    if (!open.scripted) {
      const auto found = byService_.find(record.service);
      open.answer = found != byService_.end() ? found->second : defaultAnswer_;
    }
  }
  open.answered = true;
  sendEverything(open.fd, open.answer.reply);
  if (open.answer.refuseLater) {
    stopListening();
  }
  if (open.answer.holdOpen) {
    return;
  }
  // Whatever else the client sent before the close still belongs to its
  // request.
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(open.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) {
      break;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    records_[open.record].bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(open.fd);
  open.fd = -1;
}

}  // namespace dmtevbus::testing
