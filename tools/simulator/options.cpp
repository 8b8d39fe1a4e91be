#include "tools/simulator/options.h"

#include <CLI/CLI.hpp>

#include "tools/simulator/exit_codes.h"

namespace dmtevbus::simulator {

namespace {

// Firmware addresses are 32-bit, so 2^32 slots cover all of them.
constexpr int64_t kMostSlots = int64_t{1} << 32;

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  CLI::App app{
      "Plays a target for dmTEVBus: its service locator on TCP port 3580 and its "
      "system web server, with configuration values and firmware slots.",
      "dmtevbus-target"};
  Options options;
  // Wider integers than the results, so that CLI11's range check sees a
  // negative or oversized number instead of a wrapped one.
  int64_t port = 0;
  int64_t httpsPort = 0;
  int64_t slots = static_cast<int64_t>(options.slots);
  app.add_option("--address", options.address,
                 "IPv4 address to listen on (locator port 3580 and the web server)")
      ->check(CLI::ValidIPV4)
      ->capture_default_str();
  app.add_option("--port", port, "web server port; 0 chooses a free one")
      ->check(CLI::Range(int64_t{0}, int64_t{65535}))
      ->capture_default_str();
  CLI::Option* httpsOption =
      app.add_option("--https-port", httpsPort,
                     "port the locator names for the https service (none is named without it)")
          ->check(CLI::Range(int64_t{1}, int64_t{65535}));
  app.add_option("--slots", slots, "firmware addresses 0 to N-1 accept firmware")
      ->check(CLI::Range(int64_t{0}, kMostSlots))
      ->capture_default_str();
  app.add_option("--firmware-dir", options.firmwareDir,
                 "directory where received images are stored as slot-<first>.bin")
      ->check(CLI::ExistingDirectory)
      ->capture_default_str();
  app.add_option("--state", options.stateFile,
                 "JSON file that seeds the persistent configuration values and keeps them");
  app.add_flag("--quiet", options.quiet, "no log line per request");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return {std::nullopt, code == 0 ? kExitSuccess : kExitUsage};
  }
  options.port = static_cast<uint16_t>(port);
  if (httpsOption->count() > 0) {
    options.httpsPort = static_cast<uint16_t>(httpsPort);
  }
  options.slots = static_cast<uint64_t>(slots);
  return {options, kExitSuccess};
}

}  // namespace dmtevbus::simulator
