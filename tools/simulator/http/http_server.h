// An HTTP/1.1 server whose requests cpp-httplib reads, routes and answers,
// over connections that the simulator accepts and keeps itself: each on a
// thread of its own (up to a bound, and a smaller one for each client
// address, see connection_book.h), each wait for the client bounded, each
// request's head and whole request bounded in time and its head in size,
// the connection known to the handlers (see exchange.h), told when it
// closes, and a stop that ends every connection at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "tools/simulator/log.h"
#include "tools/simulator/net/connection_book.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator {

// Derived from httplib::Server only to reach its protected
// process_request, the one entry that reads a request from a Stream the
// caller provides: every public one reads from sockets cpp-httplib accepts
// itself, with its own waits, so neither the stop, nor the bound on the
// request's size, nor the cut reply of a fault would reach them. The
// contract relied on is cpp-httplib 0.11.4's (Debian 12's
// libcpp-httplib-dev 0.11.4+ds; the Windows build takes the header from the
// same source): process_request(stream, close_connection,
// connection_closed, setup_request) reads one request from the stream,
// routes it through the handlers and the error, exception and logger
// handlers set on the server, writes the reply ("Connection: close" when
// close_connection is set), sets connection_closed when the client asked
// to close, and returns false when no request could be read or the reply
// could not be written. http_server.cpp checks the version and the
// signature at compile time, so that another cpp-httplib stops the build
// before it serves a connection differently.
class HttpServer : public httplib::Server {
 public:
  // The reply's Keep-Alive header promises this idle time and request count.
  static constexpr std::chrono::seconds kKeepAliveTimeout{5};
  static constexpr size_t kKeepAliveMaxCount = 10000;
  // A client that makes the server wait this long for the next bytes of its
  // request, or for room to send the reply, is dropped.
  static constexpr std::chrono::seconds kReadTimeout{5};
  static constexpr std::chrono::seconds kWriteTimeout{5};
  // How long a connection the keepOpen hook vouches for may stay idle: past
  // libcurl's own limit for reusing a connection (118 s), so that only the
  // client ever ends such a connection for idleness.
  static constexpr std::chrono::seconds kKeptIdleTimeout{120};
  // A request, body included, is never read beyond this many bytes; the
  // routes' own limit on bodies is smaller.
  static constexpr size_t kLargestRequestBytes = 9 * 1024 * 1024;
  // From its first byte, a request's head must arrive within the first
  // time and the whole request within the second (else 408): a client
  // that sends a byte now and then holds a connection no longer.
  static constexpr std::chrono::seconds kHeadTimeout{10};
  static constexpr std::chrono::seconds kRequestTimeout{30};
  // A head's header fields, in bytes and in number (else 431): each
  // field costs memory that a flood of them would keep.
  static constexpr size_t kMostHeaderBytes = 8 * 1024;
  static constexpr size_t kMostHeaderFields = 100;

  // name names the server in the log and in its refusals.
  HttpServer(const Shutdown& shutdown, ConnectionLimits limits, Log& log, std::string name);

  // Other time limits for a request's head and whole, for tests that
  // cannot wait for the usual ones.
  void requestTimeouts(std::chrono::milliseconds head, std::chrono::milliseconds whole) {
    headTimeout_ = head;
    requestTimeout_ = whole;
  }

  // How the server's routes refuse (routes.h), for the refusals the
  // server makes before routing: a client with no room, a head too slow
  // or too large.
  void refuseWith(std::function<void(httplib::Response&, int, const std::string&)> refuse) {
    refuse_ = std::move(refuse);
  }

  // Called with a connection's number once it has closed.
  void onConnectionClosed(std::function<void(uint64_t)> hook) { closed_ = std::move(hook); }
  // Asked before each wait for a connection's next request: true keeps the
  // connection open past the idle time-out and the request count (while it
  // owns a download, say).
  void keepOpenWhile(std::function<bool(uint64_t)> hook) { keepOpen_ = std::move(hook); }

  // Asked for every request that is framed soundly, once its headers are
  // read and before anything else: true when it refused the request (its
  // reply is sent and the connection closes, since a body may be unread).
  void guardWith(std::function<bool(const httplib::Request&, httplib::Response&)> guard) {
    guard_ = std::move(guard);
  }

  // Serves the listener until the stop; returns when every connection has
  // ended. False when waiting on the listener failed.
  bool serve(const sockets::Socket& listener);

 private:
  void serveConnection(ServedConnection& connection);
  // The reply to a client for which there is no room: 503, at once.
  std::string busyReply() const;

  const Shutdown& shutdown_;
  ConnectionLimits limits_;
  std::chrono::milliseconds headTimeout_ = kHeadTimeout;
  std::chrono::milliseconds requestTimeout_ = kRequestTimeout;
  Log& log_;
  std::string name_;
  std::function<void(uint64_t)> closed_;
  std::function<bool(uint64_t)> keepOpen_;
  std::function<bool(const httplib::Request&, httplib::Response&)> guard_;
  std::function<void(httplib::Response&, int, const std::string&)> refuse_;
};

}  // namespace dmtevbus::simulator
