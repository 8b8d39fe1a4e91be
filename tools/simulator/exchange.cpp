/*
 * Tracks each thread's current Exchange, which ExchangeScope sets and restores so scopes nest, and
 * numbers connections across all threads from 1 upward.
 */
#include "tools/simulator/exchange.h"

#include <atomic>

namespace dmtevbus::simulator {

namespace {

thread_local Exchange* current = nullptr;
std::atomic<uint64_t> lastConnection{0};

}  // namespace

Exchange* currentExchange() {
  return current;
}

ExchangeScope::ExchangeScope(Exchange& exchange) : outer_(current) {
  current = &exchange;
}

ExchangeScope::~ExchangeScope() {
  current = outer_;
}

uint64_t nextConnectionNumber() {
  return ++lastConnection;
}

}  // namespace dmtevbus::simulator
