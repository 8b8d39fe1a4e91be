// The faults in force: which of them a request matches, which one fires
// for it, and how often each has.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/simulator/faults/fault.h"

namespace dmtevbus::simulator {

// Whether a request of the kind, with these path numbers, matches.
bool faultMatches(const FaultMatch& match, RequestKind kind, uint32_t first, uint32_t second);
// Whether a trigger fires for a matching request, given how many requests
// have matched so far (this one included) and how often it fired before.
bool triggerFires(const FaultTrigger& trigger, uint64_t matched, uint64_t fired);

class FaultBook {
 public:
  FaultBook() = default;
  FaultBook(const FaultBook&) = delete;
  FaultBook& operator=(const FaultBook&) = delete;

  // Stores the fault under a new id (ids are never used twice) with no
  // requests counted; returns it as stored.
  Fault add(Fault fault);
  // Oldest first.
  std::vector<Fault> list() const;
  std::optional<Fault> find(uint64_t id) const;
  // False when there was no such fault.
  bool remove(uint64_t id);
  void clear();

  // Counts the request against every fault it matches and returns the one
  // that fires for it: the oldest whose trigger fires, counted as fired.
  // The locator query has no numbers (pass 0).
  std::optional<Fault> fire(RequestKind kind, uint32_t first, uint32_t second);

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  uint64_t lastId_ = 0;
};

}  // namespace dmtevbus::simulator
