// dmtevbus-target: plays a target for dmTEVBus on one IPv4 address, its
// service locator on TCP port 3580 and its system web server.
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "tools/simulator/configuration_store.h"
#include "tools/simulator/exit_codes.h"
#include "tools/simulator/firmware_slots.h"
#include "tools/simulator/http_server.h"
#include "tools/simulator/log.h"
#include "tools/simulator/options.h"
#include "tools/simulator/service_locator.h"
#include "tools/simulator/shutdown.h"
#include "tools/simulator/stop_requests.h"
#include "tools/simulator/tcp_socket.h"
#include "tools/simulator/web_resources.h"

namespace dmtevbus::simulator {

namespace {

int complain(int exitCode, const std::string& message) {
  std::fprintf(stderr, "dmtevbus-target: %s\n", message.c_str());
  return exitCode;
}

// Connections the web server serves at once: enough that a few slow or
// idle clients never hold up the others (each of them holds one).
constexpr size_t kMostWebConnections = 64;

int run(const Options& options) {
  ConfigurationStore store(options.stateFile);
  try {
    store.load();
  } catch (const StateFileError& error) {
    return complain(kExitUsage, error.what());
  }
  FirmwareSlots slots(options.slots, options.firmwareDir);
  Log log(options.quiet);

  // Before any thread starts, so that only this thread takes the requests.
  StopRequests stopRequests;
  Shutdown shutdown;

  std::optional<ServiceLocator> locator;
  try {
    locator.emplace(options.address, log, shutdown);
  } catch (const std::system_error& error) {
    std::string hint = error.code() == std::errc::address_in_use
                           ? " (another locator, perhaps another simulator, has it)"
                           : "";
    return complain(kExitCannotListen, std::string(error.what()) + hint);
  }
  TcpSocket webListener;
  try {
    webListener = TcpSocket::listenOn(options.address, options.port);
  } catch (const std::system_error& error) {
    return complain(kExitCannotListen, "cannot listen on " + options.address + ":" +
                                           std::to_string(options.port) +
                                           " for the web server: " + error.code().message());
  }
  const uint16_t webPort = webListener.localPort();

  HttpServer web(shutdown, kMostWebConnections);
  serveResources(web, store, slots, log);
  web.onConnectionClosed([&slots](uint64_t connection) { slots.connectionClosed(connection); });
  web.keepOpenWhile([&slots](uint64_t connection) { return slots.ownsDownload(connection); });

  std::atomic<bool> webFailed{false};
  std::thread webThread([&] { webFailed = !web.serve(webListener); });
  std::thread locatorThread([&] { locator->serve(ServicePorts{webPort, options.httpsPort}); });

  std::string started = "web server on http://" + options.address + ":" + std::to_string(webPort) +
                        ", locator on " + options.address + ":" +
                        std::to_string(kServiceLocatorPort);
  if (options.httpsPort) {
    started += ", https announced on port " + std::to_string(*options.httpsPort);
  }
  log.event(started);

  std::string request = stopRequests.wait();
  shutdown.begin();
  webThread.join();
  locatorThread.join();
  log.event("stopped by " + request);
  return webFailed ? kExitFailed : kExitSuccess;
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
