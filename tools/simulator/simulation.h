// What the servers of one simulator share: the target's values and slots,
// the faults in force, the ring of the last requests, the log and the stop.
#pragma once

#include "tools/simulator/faults/fault_book.h"
#include "tools/simulator/log.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/simulator/state/configuration_store.h"
#include "tools/simulator/state/firmware_slots.h"
#include "tools/simulator/state/request_ring.h"

namespace dmtevbus::simulator {

struct Simulation {
  ConfigurationStore& store;
  FirmwareSlots& slots;
  FaultBook& faults;
  RequestRing& requests;
  Log& log;
  Shutdown& shutdown;
};

}  // namespace dmtevbus::simulator
