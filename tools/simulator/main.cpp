// dmtevbus-target: plays a target for dmTEVBus on one IPv4 address, its
// service locator on TCP port 3580 and its system web server.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "tools/simulator/configuration_store.h"
#include "tools/simulator/exit_codes.h"
#include "tools/simulator/firmware_slots.h"
#include "tools/simulator/log.h"
#include "tools/simulator/options.h"
#include "tools/simulator/service_locator.h"
#include "tools/simulator/web_resources.h"

namespace dmtevbus::simulator {

namespace {

int complain(int exitCode, const std::string& message) {
  std::fprintf(stderr, "dmtevbus-target: %s\n", message.c_str());
  return exitCode;
}

// A port taken by another program must show as such: no SO_REUSEPORT, which
// would let two servers share it.
void webSocketOptions(socket_t fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int run(const Options& options) {
  ConfigurationStore store(options.stateFile);
  try {
    store.load();
  } catch (const StateFileError& error) {
    return complain(kExitUsage, error.what());
  }
  FirmwareSlots slots(options.slots, options.firmwareDir);
  Log log(options.quiet);

  // Every thread started from here on inherits the mask, so the signals
  // reach only the sigwait below, which can stop the servers safely.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::optional<ServiceLocator> locator;
  try {
    locator.emplace(options.address, log);
  } catch (const std::system_error& error) {
    std::string hint = error.code() == std::errc::address_in_use
                           ? " (another locator, perhaps another simulator, has it)"
                           : "";
    return complain(kExitCannotListen, std::string(error.what()) + hint);
  }

  httplib::Server server;
  server.set_socket_options(webSocketOptions);
  // A reply leaves in more than one write; without this, each waits for the
  // client's delayed acknowledgement of the one before.
  server.set_tcp_nodelay(true);
  // A flash is a thousand requests or more on one connection.
  server.set_keep_alive_max_count(10000);
  serveResources(server, store, slots, log);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.address);
  } else if (!server.bind_to_port(options.address, port)) {
    port = -1;
  }
  if (port <= 0) {
    return complain(kExitCannotListen, "cannot listen on " + options.address + ":" +
                                           std::to_string(options.port) +
                                           " for the web server (in use?)");
  }
  bool listenFailed = false;
  std::atomic<bool> webEnded{false};
  std::thread web([&] {
    listenFailed = !server.listen_after_bind();
    webEnded = true;
  });
  // A stop before the server runs would be lost (it would go on accepting),
  // so nobody learns of the server before it runs.
  while (!server.is_running() && !webEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (webEnded) {
    web.join();
    return complain(kExitFailed, "the web server ended as soon as it started");
  }
  locator->start(ServicePorts{static_cast<uint16_t>(port), options.httpsPort});

  std::string started = "web server on http://" + options.address + ":" + std::to_string(port) +
                        ", locator on " + options.address + ":" +
                        std::to_string(kServiceLocatorPort);
  if (options.httpsPort) {
    started += ", https announced on port " + std::to_string(*options.httpsPort);
  }
  log.event(started);

  int signalNumber = 0;
  while (sigwait(&stopSignals, &signalNumber) != 0) {
  }
  server.stop();
  web.join();
  locator->stop();
  log.event(std::string("stopped by ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
  return listenFailed ? kExitFailed : kExitSuccess;
}

}  // namespace

}  // namespace dmtevbus::simulator

int main(int argc, char** argv) {
  using namespace dmtevbus::simulator;
  try {
    ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.options) {
      return parsed.exitCode;
    }
    return run(*parsed.options);
  } catch (const std::exception& error) {
    return complain(kExitFailed, error.what());
  }
}
