// The service locator: TCP port 3580 of the simulator's address, naming the
// port of the web server's http service (and of its https service when one
// is announced). One request line per connection, one reply, then close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "tools/simulator/log.h"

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
  explicit ServiceLocator(const std::string& address, Log& log);
  ~ServiceLocator();
  ServiceLocator(const ServiceLocator&) = delete;
  ServiceLocator& operator=(const ServiceLocator&) = delete;

  // Answers connections on a thread of its own until stop().
  void start(const ServicePorts& ports);
  void stop();

 private:
  void serve();
  void answer(int connection, const std::string& peer);

  Log& log_;
  ServicePorts ports_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace dmtevbus::simulator
