// The simulator's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dmtevbus::simulator {

struct Options {
  // Dotted IPv4 address that the locator and the web server listen on.
  std::string address = "127.0.0.1";
  // Web server port; 0 lets the system choose a free one.
  uint16_t port = 0;
  // Port that the locator names for the https service; none by default, and
  // then it names no https service at all.
  std::optional<uint16_t> httpsPort;
  // Firmware addresses 0 to slots - 1 accept firmware.
  uint64_t slots = 1;
  std::string firmwareDir = ".";
  // Where the persistent configuration values live; empty: nowhere.
  std::string stateFile;
  bool quiet = false;
  // Port of the control server on the same address; none by default, 0
  // lets the system choose a free one.
  std::optional<uint16_t> controlPort;
  // JSON file of faults in force from the start; empty: none.
  std::string scenarioFile;
  // Required on every control API call as "Authorization: Bearer TOKEN";
  // empty: none.
  std::string controlToken;
  // Written once every server listens, with where each listens; empty:
  // none.
  std::string readyFile;
};

struct ParsedOptions {
  std::optional<Options> options;  // empty: exit with exitCode
  int exitCode = 0;
};

// Parses the command line; --help and errors print their text and leave
// options empty with the exit code to use (0 or kExitUsage).
ParsedOptions parseOptions(int argc, char** argv);

}  // namespace dmtevbus::simulator
