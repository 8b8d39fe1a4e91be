/*
 * Bounded queue of request records under one mutex. add drops the oldest once 256 are held, and
 * list copies them oldest first.
 */
#include "tools/simulator/state/request_ring.h"

namespace dmtevbus::simulator {

void RequestRing::add(RequestRecord record) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only add grows the deque, so its size never passes kCapacity.
  if (records_.size() == kCapacity) {
    records_.pop_front();
  }
  records_.push_back(std::move(record));
}

std::vector<RequestRecord> RequestRing::list() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return {records_.begin(), records_.end()};
}

void RequestRing::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  records_.clear();
}

}  // namespace dmtevbus::simulator
