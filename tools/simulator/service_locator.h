// The service locator: TCP port 3580 of the simulator's address, naming the
// port of the web server's http service (and of its https service when one
// is announced). One request line per connection, one reply, then close;
// connections are answered side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/simulator/log.h"
#include "tools/simulator/shutdown.h"
#include "tools/simulator/tcp_socket.h"

namespace dmtevbus::simulator {

constexpr uint16_t kServiceLocatorPort = 3580;

struct ServicePorts {
  uint16_t http = 0;
  std::optional<uint16_t> https;
};

// The whole reply to one request, as sent: a status line, one header, a
// blank line and, for a known service, a "Port=" line. request holds what
// arrived up to the blank line that ends it.
std::string locatorReply(const std::string& request, const ServicePorts& ports,
                         std::string* serviceOut = nullptr);

class ServiceLocator {
 public:
  // Listens on address:3580 at once, so that a taken port shows before
  // anything else starts. Throws std::system_error.
  ServiceLocator(const std::string& address, Log& log, const Shutdown& shutdown);
  ServiceLocator(const ServiceLocator&) = delete;
  ServiceLocator& operator=(const ServiceLocator&) = delete;

  // Answers connections until the stop, each on a thread of its own and
  // at most kMostConnections at once; returns when all have ended.
  void serve(const ServicePorts& ports);

  static constexpr size_t kMostConnections = 32;

 private:
  void answer(TcpSocket& connection, const std::string& peer);

  Log& log_;
  const Shutdown& shutdown_;
  TcpSocket listener_;
  ServicePorts ports_;
};

}  // namespace dmtevbus::simulator
