#include "tools/simulator/http/http_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tools/simulator/http/exchange.h"
#include "tools/simulator/http/routes.h"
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

// Whole seconds where the duration is, else milliseconds: for sentences.
std::string durationText(milliseconds duration) {
  return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " s"
                                      : std::to_string(duration.count()) + " ms";
}

int waitMilliseconds(Clock::duration left) {
  return static_cast<int>(std::max<long long>(1, std::chrono::ceil<milliseconds>(left).count()));
}

// What became of a request's head.
struct Head {
  // The client closed, failed or fell silent before any of a request
  // came: nothing to answer.
  bool ended = false;
  // Nonzero when the head is refused; the stream then holds a stand-in
  // head (the request line, when it came whole and short enough) for
  // httplib to answer.
  int refusal = 0;
  std::string reason;
};

// The buffer holds a whole head at its largest: the request line, the
// header fields and the empty line, with room for the receive that finds
// either too long.
constexpr size_t kBufferBytes = 32 * 1024;
static_assert(kBufferBytes > kLongestRequestLine + HttpServer::kMostHeaderBytes + 2,
              "a head within the limits must fit the stream's buffer");

// The httplib stream over one accepted connection: reads buffered, each
// wait bounded by the server's time limits and ended by the stop, the
// request's head read whole first, within its limits, the request's size
// and time bounded, and the reply cut where the exchange asks.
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
  // Whether the client is read no more: its head was refused, or its
  // stream ended within one.
  bool doneReading() const { return doneReading_; }
  // A request begins; it must arrive whole (head and body) by the deadline.
  void beginRequest(Clock::time_point deadline, milliseconds limit) {
    requestBytes_ = 0;
    deadline_ = deadline;
    limit_ = limit;
  }

  // Reads the request's head whole into the buffer before httplib reads
  // it, so that a head too large or too slow is refused before httplib
  // keeps any of it.
  Head readHead(Clock::time_point deadline, milliseconds limit) {
    // The head starts the buffer, so that every byte of it stays there.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const Clock::time_point requestDeadline = deadline_;
    deadline_ = std::min(deadline, deadline_);
    size_t lineStart = 0;
    size_t requestLineEnd = 0;
    size_t fields = 0;
    for (;;) {
      while (const void* found = std::memchr(buffer_.data() + lineStart, '\n', end_ - lineStart)) {
        const size_t lineEnd =
            static_cast<size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
        const size_t length = lineEnd - lineStart;
        if (requestLineEnd == 0) {
          if (length > kLongestRequestLine) {
            return refuseHead(0, 414, requestLineText());
          }
          requestLineEnd = lineEnd;
        } else if (length == 1 || (length == 2 && buffer_[lineStart] == '\r')) {
          deadline_ = requestDeadline;
          return Head{};
        } else if (++fields > HttpServer::kMostHeaderFields) {
          return refuseHead(requestLineEnd, 431, fieldCountText());
        } else if (lineEnd - requestLineEnd > HttpServer::kMostHeaderBytes) {
          return refuseHead(requestLineEnd, 431, fieldBytesText());
        }
        lineStart = lineEnd;
      }
      // A line still on its way, already too long.
      if (requestLineEnd == 0 && end_ > kLongestRequestLine) {
        return refuseHead(0, 414, requestLineText());
      }
      if (requestLineEnd != 0 && end_ - requestLineEnd > HttpServer::kMostHeaderBytes + 2) {
        return refuseHead(requestLineEnd, 431, fieldBytesText());
      }
      if (!receiveMore()) {
        if (timedOut_) {
          timedOut_ = false;
          return refuseHead(requestLineEnd, 408,
                            "the request's head did not arrive within " + durationText(limit));
        }
        Head cut;
        // Part of a head is httplib's to answer (400 once the request line
        // came whole), from what arrived and nothing more.
        cut.ended = end_ == 0;
        doneReading_ = true;
        deadline_ = requestDeadline;
        return cut;
      }
    }
  }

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
    if (!buffered() && (doneReading_ || !fill())) {
      if (timedOut_) {
        // The handler's refusal, whatever httplib makes of the short read.
        if (Exchange* exchange = currentExchange()) {
          exchange->refusal = 408;
          exchange->refusalReason =
              "the request did not arrive whole within " + durationText(limit_);
        }
      }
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
  // Refills the empty buffer; false as receiveMore.
  bool fill() {
    begin_ = 0;
    end_ = 0;
    return receiveMore();
  }

  // Reads more into the buffer; false at the end of the stream, on a
  // failure, when the client kept the server waiting too long or when the
  // request's deadline passed (then broken, and timed out for the last).
  bool receiveMore() {
    for (;;) {
      long count = socket_.receive(buffer_.data() + end_, buffer_.size() - end_);
      if (count > 0) {
        end_ += static_cast<size_t>(count);
        return true;
      }
      if (count == 0) {
        return false;
      }
      if (count != sockets::kWouldBlock) {
        broken_ = true;
        return false;
      }
      const Clock::duration left = deadline_ - Clock::now();
      const int readMs = millisecondsOf(HttpServer::kReadTimeout);
      const int waitMs = std::min(readMs, waitMilliseconds(left));
      const sockets::Ready ready = left > Clock::duration::zero()
                                       ? socket_.waitReadable(shutdown_.wakeUp(), waitMs)
                                       : sockets::Ready::kTimedOut;
      if (ready != sockets::Ready::kReady) {
        // Silent for the read time-out: dropped without a word, as a
        // client that went away. Past the deadline: refused.
        broken_ = true;
        timedOut_ = ready == sockets::Ready::kTimedOut && waitMs < readMs;
        return false;
      }
    }
  }

  // Puts a stand-in head in the buffer, for httplib to answer with the
  // refusal; nothing more is read from the client.
  Head refuseHead(size_t requestLineEnd, int status, std::string reason) {
    std::string line = requestLineEnd != 0 ? std::string(buffer_.data(), requestLineEnd)
                                           : std::string("GET / HTTP/1.1\r\n");
    const std::string head = line + "Connection: close\r\n\r\n";
    std::memcpy(buffer_.data(), head.data(), head.size());
    begin_ = 0;
    end_ = head.size();
    doneReading_ = true;
    Head refused;
    refused.refusal = status;
    refused.reason = std::move(reason);
    return refused;
  }

  static std::string requestLineText() {
    return "the request line is longer than " + std::to_string(kLongestRequestLine) + " bytes";
  }
  static std::string fieldBytesText() {
    return "the request's header fields are larger than " +
           std::to_string(HttpServer::kMostHeaderBytes) + " bytes";
  }
  static std::string fieldCountText() {
    return "the request has more than " + std::to_string(HttpServer::kMostHeaderFields) +
           " header fields";
  }

  const sockets::Socket& socket_;
  const Shutdown& shutdown_;
  std::string peerAddress_;
  int peerPort_;
  std::string localAddress_;
  uint16_t localPort_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t requestBytes_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  milliseconds limit_{0};
  bool broken_ = false;
  bool timedOut_ = false;
  bool doneReading_ = false;
};

// Reads and drops what the client still sends, for a bounded while, after
// telling it that nothing more comes.
void lingerAndClose(ServedConnection& served, const Shutdown& shutdown) {
  const sockets::Socket& connection = served.socket();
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
  served.close();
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
  ClosedNotice(ServedConnection& connection, const std::function<void(uint64_t)>& hook,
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
  ServedConnection& connection_;
  const std::function<void(uint64_t)>& hook_;
  uint64_t number_;
  Log& log_;
};

}  // namespace

HttpServer::HttpServer(const Shutdown& shutdown, ConnectionLimits limits, Log& log,
                       std::string name)
    : shutdown_(shutdown), limits_(limits), log_(log), name_(std::move(name)) {
  set_keep_alive_timeout(kKeepAliveTimeout.count());
  set_keep_alive_max_count(kKeepAliveMaxCount);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Exchange* exchange = currentExchange();
    // Left without a body: the server's error handler writes its own.
    if (exchange != nullptr && exchange->refusal != 0) {
      res.status = exchange->refusal;
    } else if (const int refusal = framingRefusal(req, payload_max_length_); refusal != 0) {
      res.status = refusal;
    } else if (!guard_ || !guard_(req, res)) {
      return HandlerResponse::Unhandled;
    }
    // A body the request may carry is left unread.
    res.set_header("Connection", "close");
    if (exchange != nullptr) {
      exchange->closeAfterReply = true;
    }
    return HandlerResponse::Handled;
  });
}

std::string HttpServer::busyReply() const {
  httplib::Response res;
  const std::string reason = "the " + name_ + " is busy: every connection it serves at once" +
                             " is taken; try again shortly";
  if (refuse_) {
    refuse_(res, 503, reason);
  } else {
    res.set_content(reason + "\n", "text/plain");
  }
  std::string reply = "HTTP/1.1 503 Service Unavailable\r\n";
  for (const auto& [name, value] : res.headers) {
    reply += name + ": " + value + "\r\n";
  }
  return reply + "Content-Length: " + std::to_string(res.body.size()) +
         "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + res.body;
}

bool HttpServer::serve(const sockets::Socket& listener) {
  const std::string busy = busyReply();
  return serveConnections(
      listener, limits_, shutdown_,
      [this](ServedConnection& connection) { serveConnection(connection); },
      [&busy](const sockets::Socket& connection) {
        // A fresh connection's send buffer takes the whole reply at once;
        // what the client already sent is read, so that the close that
        // follows does not reset the connection and lose the reply.
        connection.send(busy.data(), busy.size());
        connection.shutdownSending();
        std::array<char, 4096> sink;
        for (int reads = 0; reads < 16 && connection.receive(sink.data(), sink.size()) > 0;
             ++reads) {
        }
      },
      log_, name_);
}

void HttpServer::serveConnection(ServedConnection& connection) {
  // The protected entry, as called below (http_server.h); only a member
  // may name it.
  static_assert(
      std::is_same_v<decltype(&HttpServer::process_request),
                     bool (httplib::Server::*)(httplib::Stream&, bool, bool&,
                                               const std::function<void(httplib::Request&)>&)>,
      "Server::process_request changed its signature");
  const uint64_t number = nextConnectionNumber();
  ClosedNotice notice(connection, closed_, number, log_);
  ConnectionStream stream(connection.socket(), shutdown_, connection.peerAddress(),
                          connection.peerPort());
  bool linger = false;
  size_t served = 0;
  for (;;) {
    const bool kept = keepOpen_ && keepOpen_(number);
    if (!stream.buffered()) {
      // While it waits, the connection may make room for a new client.
      connection.waiting(!kept);
      const int idleMs = millisecondsOf(kept ? kKeptIdleTimeout : kKeepAliveTimeout);
      const sockets::Ready ready = connection.waitForRequest(shutdown_.wakeUp(), idleMs);
      if (!connection.serving() || ready != sockets::Ready::kReady) {
        break;
      }
    }
    Exchange exchange;
    exchange.connection = number;
    ExchangeScope scope(exchange);
    const Clock::time_point begun = Clock::now();
    stream.beginRequest(begun + requestTimeout_, requestTimeout_);
    const Head head = stream.readHead(begun + headTimeout_, headTimeout_);
    if (head.ended) {
      break;
    }
    exchange.refusal = head.refusal;
    exchange.refusalReason = head.reason;
    // The last request the Keep-Alive header allows is answered with
    // "Connection: close", as the header promised.
    const bool last = !kept && served + 1 >= kKeepAliveMaxCount;
    bool closedByClient = false;
    // A refused head's stand-in asks to close the connection itself.
    const bool answered = process_request(stream, last, closedByClient, nullptr);
    ++served;
    if (exchange.closeAfterReply || stream.broken() || head.refusal != 0) {
      linger = answered;
      break;
    }
    if (!answered || closedByClient || last || exchange.replyLimit || stream.doneReading()) {
      break;
    }
  }
  if (linger) {
    lingerAndClose(connection, shutdown_);
  }
}

}  // namespace dmtevbus::simulator
