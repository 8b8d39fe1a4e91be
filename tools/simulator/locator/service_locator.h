// The service locator: TCP port 3580 of the simulator's address, naming the
// port of the web server's http service (and of its https service when one
// is announced). One request line per connection, one reply, then close;
// connections are answered side by side, and faults may change any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/simulator/locator/locator_reply.h"
#include "tools/simulator/net/connection_book.h"
#include "tools/simulator/simulation.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator {

constexpr uint16_t kServiceLocatorPort = 3580;

class ServiceLocator {
 public:
  // Listens on address:3580 at once, so that a taken port shows before
  // anything else starts. Throws std::system_error.
  ServiceLocator(const std::string& address, Simulation& simulation);
  ServiceLocator(const ServiceLocator&) = delete;
  ServiceLocator& operator=(const ServiceLocator&) = delete;

  // Answers connections until the stop, each on a thread of its own and
  // at most kMostConnections at once (one that has sent nothing yet makes
  // room for a new one); returns when all have ended.
  void serve(const ServicePorts& ports);

  static constexpr size_t kMostConnections = 32;

 private:
  void answer(ServedConnection& served);

  Simulation& simulation_;
  sockets::Socket listener_;
  ServicePorts ports_;
};

}  // namespace dmtevbus::simulator
