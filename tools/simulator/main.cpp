// dmtevbus-target: plays a target for dmTEVBus on one IPv4 address, its
// service locator on TCP port 3580 and its system web server.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/simulator/control/control_guard.h"
#include "tools/simulator/control/control_routes.h"
#include "tools/simulator/endpoints.h"
#include "tools/simulator/exit_codes.h"
#include "tools/simulator/faults/fault.h"
#include "tools/simulator/faults/fault_book.h"
#include "tools/simulator/http/http_server.h"
#include "tools/simulator/http/web_resources.h"
#include "tools/simulator/locator/service_locator.h"
#include "tools/simulator/log.h"
#include "tools/simulator/net/shutdown.h"
#include "tools/simulator/net/stop_requests.h"
#include "tools/simulator/options.h"
#include "tools/simulator/ready_file.h"
#include "tools/simulator/simulation.h"
#include "tools/simulator/state/configuration_store.h"
#include "tools/simulator/state/firmware_slots.h"
#include "tools/simulator/state/request_ring.h"
#include "tools/sockets/socket.h"

namespace dmtevbus::simulator {

namespace {

int complain(int exitCode, const std::string& message) {
  std::fprintf(stderr, "dmtevbus-target: %s\n", message.c_str());
  return exitCode;
}

// Connections the web server serves at once: enough that a few slow or
// idle clients never hold up the others (each of them holds one); one
// client address may hold half of them, so that a host that opens many
// (a load test, a client gone wrong) leaves room for the others.
constexpr ConnectionLimits kWebConnections{64, 32};
// The control API's clients are a test and perhaps a page or two.
constexpr ConnectionLimits kControlConnections{16, 8};

// The faults of the --scenario file; throws FaultError or
// std::system_error.
std::vector<Fault> loadScenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot read the scenario file " + path);
  }
  try {
    return parseScenario(text);
  } catch (const FaultError& error) {
    throw FaultError("the scenario file " + path + ": " + error.what());
  }
}

// A listener for one of the HTTP servers; nullopt after telling why not.
std::optional<sockets::Socket> listenFor(const Options& options, uint16_t port, const char* what) {
  try {
    return sockets::Socket::listenOn(options.address, port);
  } catch (const std::system_error& error) {
    complain(kExitCannotListen, "cannot listen on " + options.address + ":" + std::to_string(port) +
                                    " for the " + what + ": " + error.code().message());
    return std::nullopt;
  }
}

int run(const Options& options) {
  ConfigurationStore store(options.stateFile);
  FaultBook faults;
  try {
    store.load();
    if (!options.scenarioFile.empty()) {
      for (Fault& fault : loadScenario(options.scenarioFile)) {
        faults.add(std::move(fault));
      }
    }
  } catch (const std::exception& error) {
    return complain(kExitUsage, error.what());
  }
  FirmwareSlots slots(options.slots, options.firmwareDir);
  RequestRing requests;
  Log log(options.quiet);

  // Before any thread starts, so that only this thread takes the requests.
  StopRequests stopRequests;
  Shutdown shutdown;
  Simulation simulation{store, slots, faults, requests, log, shutdown};

  std::optional<ServiceLocator> locator;
  try {
    locator.emplace(options.address, simulation);
  } catch (const std::system_error& error) {
    std::string hint = error.code() == std::errc::address_in_use
                           ? " (another locator, perhaps another simulator, has it)"
                           : "";
    return complain(kExitCannotListen, std::string(error.what()) + hint);
  }
  std::optional<sockets::Socket> webListener = listenFor(options, options.port, "web server");
  if (!webListener) {
    return kExitCannotListen;
  }
  const uint16_t webPort = webListener->localPort();
  std::optional<sockets::Socket> controlListener;
  if (options.controlPort) {
    controlListener = listenFor(options, *options.controlPort, "control server");
    if (!controlListener) {
      return kExitCannotListen;
    }
  }

  HttpServer web(shutdown, kWebConnections, log, "web server");
  serveResources(web, simulation);
  web.onConnectionClosed([&slots](uint64_t connection) { slots.connectionClosed(connection); });
  web.keepOpenWhile([&slots](uint64_t connection) { return slots.ownsDownload(connection); });
  HttpServer control(shutdown, kControlConnections, log, "control server");
  const Endpoints endpoints{options.address, webPort, kServiceLocatorPort, options.httpsPort,
                            controlListener ? controlListener->localPort() : uint16_t{0}};
  routeControl(control, simulation, endpoints, options.controlToken);

  std::atomic<bool> failed{false};
  std::vector<std::thread> servers;
  servers.emplace_back([&] { failed = !web.serve(*webListener) || failed; });
  servers.emplace_back([&] { locator->serve(ServicePorts{webPort, options.httpsPort}); });
  if (controlListener) {
    servers.emplace_back([&] { failed = !control.serve(*controlListener) || failed; });
  }

  // For people; the programs that start it read the --ready-file.
  std::string started = "web server on http://" + options.address + ":" + std::to_string(webPort) +
                        ", locator on " + options.address + ":" +
                        std::to_string(kServiceLocatorPort);
  if (options.httpsPort) {
    started += ", https announced on port " + std::to_string(*options.httpsPort);
  }
  if (controlListener) {
    started += ", control on http://" + options.address + ":" +
               std::to_string(controlListener->localPort());
  }
  log.event(started);
  if (controlListener) {
    const std::string warning = openControlWarning(options.address, controlListener->localPort(),
                                                   !options.controlToken.empty());
    if (!warning.empty()) {
      complain(0, warning);
    }
  }

  // Every listener was made above, so connections are taken from here on
  // even before the server threads get to them.
  std::string request;
  try {
    if (!options.readyFile.empty()) {
      writeReadyFile(options.readyFile, endpoints);
    }
  } catch (const std::system_error& error) {
    // A launcher waits for the file: ending tells it at once.
    complain(kExitFailed, error.what());
    failed = true;
    request = "the failed ready file";
  }
  if (request.empty()) {
    request = stopRequests.wait();
  }
  shutdown.begin();
  for (std::thread& server : servers) {
    server.join();
  }
  log.event("stopped by " + request);
  return failed ? kExitFailed : kExitSuccess;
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
