#include "tools/simulator/http/http_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>

#include "tools/simulator/http/exchange.h"
#include "tools/simulator/net/connection_threads.h"

namespace dmtevbus::simulator {

// The contract of process_request (http_server.h): read again for another
// version before this is changed.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "HttpServer relies on cpp-httplib 0.11.4's Server::process_request");

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// After a reply that leaves part of a request unread, the rest is read and
// dropped for a while before closing: closing with unread bytes would
// reset the connection, and the client could lose the reply.
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr size_t kLingerMostBytes = 64 * 1024 * 1024;

int millisecondsOf(std::chrono::seconds duration) {
  return static_cast<int>(duration_cast<milliseconds>(duration).count());
}

// The httplib stream over one accepted connection: reads buffered, each
// wait bounded by the server's time limits and ended by the stop, the
// request's size bounded, and the reply cut where the exchange asks.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(const sockets::Socket& socket, const Shutdown& shutdown, std::string peerAddress,
                   uint16_t peerPort)
      : socket_(socket),
        shutdown_(shutdown),
        peerAddress_(std::move(peerAddress)),
        peerPort_(peerPort) {
    socket_.localAddress(localAddress_, localPort_);
  }

  bool buffered() const { return begin_ < end_; }
  // Whether the stream can go on carrying requests.
  bool broken() const { return broken_; }
  void beginRequest() { requestBytes_ = 0; }

  bool is_readable() const override {
    return buffered() ||
           socket_.waitReadable(shutdown_.wakeUp(), millisecondsOf(HttpServer::kReadTimeout)) ==
               sockets::Ready::kReady;
  }

  bool is_writable() const override {
    return socket_.waitWritable(shutdown_.wakeUp(), millisecondsOf(HttpServer::kWriteTimeout)) ==
           sockets::Ready::kReady;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered() && !fill()) {
      return broken_ ? -1 : 0;
    }
    size_t count = std::min(size, end_ - begin_);
    if (requestBytes_ + count > HttpServer::kLargestRequestBytes) {
      broken_ = true;
      return -1;
    }
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    requestBytes_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    Exchange* exchange = currentExchange();
    if (exchange != nullptr && exchange->replyLimit) {
      size_t left = *exchange->replyLimit - exchange->limitedBytesSent;
      if (left == 0) {
        return -1;
      }
      size = std::min(size, left);
    }
    for (;;) {
      long sent = socket_.send(ptr, size);
      if (sent >= 0) {
        if (exchange != nullptr && exchange->replyLimit) {
          exchange->limitedBytesSent += static_cast<size_t>(sent);
        }
        return static_cast<ssize_t>(sent);
      }
      if (sent != sockets::kWouldBlock || !is_writable()) {
        broken_ = true;
        return -1;
      }
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peerAddress_;
    port = peerPort_;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localAddress_;
    port = localPort_;
  }

  socket_t socket() const override { return static_cast<socket_t>(socket_.native()); }

 private:
  // Refills the empty buffer; false at the end of the stream, on a failure
  // or when the client kept the server waiting too long (then broken).
  bool fill() {
    begin_ = 0;
    end_ = 0;
    for (;;) {
      long count = socket_.receive(buffer_.data(), buffer_.size());
      if (count > 0) {
        end_ = static_cast<size_t>(count);
        return true;
      }
      if (count == 0) {
        return false;
      }
      if (count != sockets::kWouldBlock ||
          socket_.waitReadable(shutdown_.wakeUp(), millisecondsOf(HttpServer::kReadTimeout)) !=
              sockets::Ready::kReady) {
        broken_ = true;
        return false;
      }
    }
  }

  const sockets::Socket& socket_;
  const Shutdown& shutdown_;
  std::string peerAddress_;
  int peerPort_;
  std::string localAddress_;
  uint16_t localPort_ = 0;
  std::array<char, 16 * 1024> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t requestBytes_ = 0;
  bool broken_ = false;
};

// Reads and drops what the client still sends, for a bounded while, after
// telling it that nothing more comes.
void lingerAndClose(sockets::Socket& connection, const Shutdown& shutdown) {
  connection.shutdownSending();
  const Clock::time_point deadline = Clock::now() + kLingerLimit;
  size_t dropped = 0;
  std::array<char, 16 * 1024> sink;
  while (dropped < kLingerMostBytes) {
    auto left = duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || connection.waitReadable(shutdown.wakeUp(), static_cast<int>(left)) !=
                         sockets::Ready::kReady) {
      break;
    }
    long count = connection.receive(sink.data(), sink.size());
    if (count == 0 || count == sockets::kSocketFailed) {
      break;
    }
    if (count > 0) {
      dropped += static_cast<size_t>(count);
    }
  }
  connection.close();
}

bool isDecimal(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The status that refuses a request whose framing is unsound or whose
// declared body is larger than limit, or 0. Two lengths that differ, or a
// length beside a transfer coding, are how requests are smuggled past a
// proxy; a length that is not a decimal number is no length at all.
int framingRefusal(const httplib::Request& req, size_t limit) {
  std::optional<std::string> length;
  auto [begin, end] = req.headers.equal_range("Content-Length");
  for (auto header = begin; header != end; ++header) {
    if (!isDecimal(header->second)) {
      return 400;
    }
    std::string digits = header->second.substr(
        std::min(header->second.find_first_not_of('0'), header->second.size() - 1));
    if (length && *length != digits) {
      return 400;
    }
    length = digits;
  }
  if (req.has_header("Transfer-Encoding")) {
    const std::string coding = req.get_header_value("Transfer-Encoding");
    if (length || req.get_header_value_count("Transfer-Encoding") != 1 || coding.size() != 7 ||
        !std::equal(coding.begin(), coding.end(), "chunked", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return 400;
    }
  }
  // Refused before any of the body is read: the client learns it at once.
  if (length && (length->size() > 19 || std::stoull(*length) > limit)) {
    return 413;
  }
  return 0;
}

// Closes the connection and then calls the closed hook however serving it
// ends, an exception included: a download the connection owned must not
// stay owned for ever.
class ClosedNotice {
 public:
  ClosedNotice(sockets::Socket& connection, const std::function<void(uint64_t)>& hook,
               uint64_t number, Log& log)
      : connection_(connection), hook_(hook), number_(number), log_(log) {}
  ClosedNotice(const ClosedNotice&) = delete;
  ClosedNotice& operator=(const ClosedNotice&) = delete;
  ~ClosedNotice() {
    connection_.close();
    if (!hook_) {
      return;
    }
    try {
      hook_(number_);
    } catch (...) {
      try {
        log_.event("connection " + std::to_string(number_) +
                   " closed, but its end could not be noted: a download it owned stays owned");
      } catch (...) {
      }
    }
  }

 private:
  sockets::Socket& connection_;
  const std::function<void(uint64_t)>& hook_;
  uint64_t number_;
  Log& log_;
};

}  // namespace

HttpServer::HttpServer(const Shutdown& shutdown, size_t mostConnections, Log& log, std::string name)
    : shutdown_(shutdown), mostConnections_(mostConnections), log_(log), name_(std::move(name)) {
  set_keep_alive_timeout(kKeepAliveTimeout.count());
  set_keep_alive_max_count(kKeepAliveMaxCount);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const int refusal = framingRefusal(req, payload_max_length_);
    if (refusal != 0) {
      // Left without a body: the server's error handler writes its own.
      res.status = refusal;
    } else if (!guard_ || !guard_(req, res)) {
      return HandlerResponse::Unhandled;
    }
    // A body the request may carry is left unread.
    res.set_header("Connection", "close");
    if (Exchange* exchange = currentExchange()) {
      exchange->closeAfterReply = true;
    }
    return HandlerResponse::Handled;
  });
}

bool HttpServer::serve(const sockets::Socket& listener) {
  return serveConnections(
      listener, mostConnections_, shutdown_,
      [this](sockets::Socket& connection, const std::string& peerAddress, uint16_t peerPort) {
        serveConnection(connection, peerAddress, peerPort);
      },
      log_, name_);
}

void HttpServer::serveConnection(sockets::Socket& connection, const std::string& peerAddress,
                                 uint16_t peerPort) {
  // The protected entry, as called below (http_server.h); only a member
  // may name it.
  static_assert(
      std::is_same_v<decltype(&HttpServer::process_request),
                     bool (httplib::Server::*)(httplib::Stream&, bool, bool&,
                                               const std::function<void(httplib::Request&)>&)>,
      "Server::process_request changed its signature");
  const uint64_t number = nextConnectionNumber();
  ClosedNotice notice(connection, closed_, number, log_);
  ConnectionStream stream(connection, shutdown_, peerAddress, peerPort);
  bool linger = false;
  size_t served = 0;
  for (;;) {
    const bool kept = keepOpen_ && keepOpen_(number);
    if (!stream.buffered()) {
      const int idleMs = millisecondsOf(kept ? kKeptIdleTimeout : kKeepAliveTimeout);
      if (connection.waitReadable(shutdown_.wakeUp(), idleMs) != sockets::Ready::kReady) {
        break;
      }
    }
    Exchange exchange;
    exchange.connection = number;
    ExchangeScope scope(exchange);
    stream.beginRequest();
    // The last request the Keep-Alive header allows is answered with
    // "Connection: close", as the header promised.
    const bool last = !kept && served + 1 >= kKeepAliveMaxCount;
    bool closedByClient = false;
    const bool answered = process_request(stream, last, closedByClient, nullptr);
    ++served;
    if (exchange.closeAfterReply || stream.broken()) {
      linger = answered;
      break;
    }
    if (!answered || closedByClient || last || exchange.replyLimit) {
      break;
    }
  }
  if (linger) {
    lingerAndClose(connection, shutdown_);
  }
}

}  // namespace dmtevbus::simulator
