/*
 * Holds the faults in force behind one mutex and picks, for each request, the fault that acts on
 * it. fire() tests every stored fault with faultMatches, raises the matched count of each that
 * matches, and lets triggerFires decide from the counters. The earliest added fault whose trigger
 * fires wins. Ids come from a counter that neither remove nor clear resets. list and find return
 * copies taken under the lock.
 */
#include "tools/simulator/faults/fault_book.h"

#include <algorithm>

namespace dmtevbus::simulator {

bool faultMatches(const FaultMatch& match, RequestKind kind, uint32_t first, uint32_t second) {
  return match.kind == kind && (!match.first || *match.first == first) &&
         (!match.second || *match.second == second);
}

// With count 3, every fires at the 3rd, 6th, 9th match; after fires from the 4th match on; next
// fires for the first 3 matches, since it counts firings rather than matches.
bool triggerFires(const FaultTrigger& trigger, uint64_t matched, uint64_t fired) {
  switch (trigger.type) {
    case TriggerType::kAlways:
      return true;
    case TriggerType::kNext:
      return fired < trigger.count;
    case TriggerType::kEvery:
      return matched % trigger.count == 0;
    case TriggerType::kAfter:
      return matched > trigger.count;
  }
  // Reached only for a value outside the enum's listed ones.
  return false;
}

Fault FaultBook::add(Fault fault) {
  std::lock_guard<std::mutex> hold(mutex_);
  // lastId_ only grows, so an id is not handed out again after a remove or clear.
  fault.id = ++lastId_;
  fault.matched = 0;
  fault.fired = 0;
  faults_.push_back(fault);
  return fault;
}

std::vector<Fault> FaultBook::list() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return faults_;
}

std::optional<Fault> FaultBook::find(uint64_t id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Fault& fault : faults_) {
    if (fault.id == id) {
      return fault;
    }
  }
  return std::nullopt;
}

bool FaultBook::remove(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found =
      std::find_if(faults_.begin(), faults_.end(), [id](const Fault& f) { return f.id == id; });
  if (found == faults_.end()) {
    return false;
  }
  faults_.erase(found);
  return true;
}

void FaultBook::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultBook::fire(RequestKind kind, uint32_t first, uint32_t second) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::optional<Fault> firing;
  for (Fault& fault : faults_) {
    if (!faultMatches(fault.match, kind, first, second)) {
      continue;
    }
    ++fault.matched;
    // Faults after the one that fired still have their matched counts raised, so their every and
    // after triggers count requests that another fault took.
    if (!firing && triggerFires(fault.trigger, fault.matched, fault.fired)) {
      ++fault.fired;
      // A copy with the raised fired count, taken while the lock is held.
      firing = fault;
    }
  }
  return firing;
}

}  // namespace dmtevbus::simulator
