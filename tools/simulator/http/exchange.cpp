/*
 * Tracks the Exchange served on each thread through a thread-local pointer and numbers connections
 * from one counter shared by all threads. ExchangeScope saves the pointer it replaces and restores
 * it on destruction, so scopes nest. Connection numbers come from an atomic pre-increment and
 * start at 1.
 */
#include "tools/simulator/http/exchange.h"

#include <atomic>

namespace dmtevbus::simulator {

namespace {

thread_local Exchange* current = nullptr;
std::atomic<uint64_t> lastConnection{0};

}  // namespace

Exchange* currentExchange() {
  return current;
}

// outer_ is restored when the scope ends, so an inner scope hands back the outer exchange.
ExchangeScope::ExchangeScope(Exchange& exchange) : outer_(current) {
  current = &exchange;
}

ExchangeScope::~ExchangeScope() {
  current = outer_;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // For example, 1500 microseconds gives 1.5.
  return static_cast<double>(elapsed.count()) / 1000.0;
}

uint64_t nextConnectionNumber() {
  // Pre-increment makes the first number 1, so 0 can mean no connection.
  return ++lastConnection;
}

}  // namespace dmtevbus::simulator
