// One request and its reply as the connection that carries it sees them:
// which connection it came on, and what a handler wants done with the
// reply beyond its status and body. The connection loop sets it up around
// each request; the handlers, which run on the same thread, reach it
// through currentExchange().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dmtevbus::simulator {

struct Exchange {
  // The connection's number: unique among all connections while the
  // simulator runs, never 0.
  uint64_t connection = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
  // The fault that fired for the request; 0 for none.
  uint64_t fault = 0;
  // Send no more than this many bytes of the reply, then close.
  std::optional<size_t> replyLimit;
  size_t limitedBytesSent = 0;
  // Close the connection after the reply, e.g. because a body was left
  // unread.
  bool closeAfterReply = false;
  // The reply is meant as it is (a bare status): no error document for it.
  bool replyAsIs = false;
  // Set by the connection when the request cannot be served as sent (its
  // head too large, the request too slow): the status and the sentence
  // that refuse it, whatever else went wrong with it.
  int refusal = 0;
  std::string refusalReason;
};

// The exchange served on this thread; nullptr outside a request.
Exchange* currentExchange();

// Makes the exchange the current one while it lives.
class ExchangeScope {
 public:
  explicit ExchangeScope(Exchange& exchange);
  ~ExchangeScope();
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  Exchange* outer_;
};

// Milliseconds since the time, to the microsecond.
double millisecondsSince(std::chrono::steady_clock::time_point start);

// A fresh connection number.
uint64_t nextConnectionNumber();

}  // namespace dmtevbus::simulator
