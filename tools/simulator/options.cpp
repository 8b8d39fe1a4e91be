#include "tools/simulator/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/simulator/exit_codes.h"

namespace dmtevbus::simulator {

namespace {

// Firmware addresses are 32-bit, so 2^32 slots cover all of them.
constexpr uint64_t kMostSlots = uint64_t{1} << 32;

// A decimal number within [lowest, highest], passed on without leading
// zeros: CLI11 alone would take 0x10 as hexadecimal and 010 as octal.
CLI::Validator decimalWithin(uint64_t lowest, uint64_t highest) {
  return CLI::Validator(
      [lowest, highest](std::string& text) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return "'" + text + "' is not a decimal number";
        }
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        // The bounds have far fewer digits, and stoull takes these without
        // overflow.
        if (text.size() > 19 || std::stoull(text) < lowest || std::stoull(text) > highest) {
          return text + " is not in the range " + std::to_string(lowest) + " to " +
                 std::to_string(highest);
        }
        return std::string();
      },
      std::to_string(lowest) + "-" + std::to_string(highest));
}

// A token is sent in a header: visible ASCII only, and not so long that a
// header would be refused for it.
constexpr size_t kLongestToken = 1024;

std::string tokenProblem(const std::string& token) {
  if (token.empty() || token.size() > kLongestToken) {
    return "must be 1 to " + std::to_string(kLongestToken) + " characters";
  }
  for (char c : token) {
    if (c <= ' ' || c > '~') {
      return "must be visible ASCII characters only (no blanks)";
    }
  }
  return "";
}

// The token a --control-token-file holds: its first line, without the line
// end. Throws CLI::ValidationError.
std::string readTokenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw CLI::ValidationError("--control-token-file", "cannot read " + path);
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  std::string problem = tokenProblem(line);
  if (!problem.empty()) {
    throw CLI::ValidationError("--control-token-file",
                               "the token on the first line of " + path + " " + problem);
  }
  return line;
}

// Four decimal numbers from 0 to 255 without leading zeros: the system
// would read 010 as octal or refuse it only when listening, where the
// refusal would look like an address in use.
CLI::Validator dottedAddress() {
  return CLI::Validator(
      [](std::string& text) {
        const std::string refusal = "'" + text +
                                    "' is not a dotted IPv4 address (four numbers "
                                    "from 0 to 255, without leading zeros)";
        size_t begin = 0;
        for (int part = 0; part < 4; ++part) {
          const size_t end = part < 3 ? text.find('.', begin) : text.size();
          if (end == std::string::npos) {
            return refusal;
          }
          const std::string number = text.substr(begin, end - begin);
          if (number.empty() || number.size() > 3 ||
              number.find_first_not_of("0123456789") != std::string::npos ||
              (number.size() > 1 && number[0] == '0') || std::stoi(number) > 255) {
            return refusal;
          }
          begin = end + 1;
        }
        return std::string();
      },
      "IPV4");
}

// An existing file or folder. CLI11's own checks read a narrow path in the
// C runtime's code page on Windows; the program's paths are UTF-8 (through
// its manifest there), as u8path reads them.
CLI::Validator existing(bool folder) {
  return CLI::Validator(
      [folder](std::string& path) {
        std::error_code error;
        std::filesystem::file_status status =
            std::filesystem::status(std::filesystem::u8path(path), error);
        if (!std::filesystem::exists(status)) {
          return std::string(folder ? "Directory" : "File") + " does not exist: " + path;
        }
        if (std::filesystem::is_directory(status) != folder) {
          return std::string(folder ? "Directory is actually a file: "
                                    : "File is actually a directory: ") +
                 path;
        }
        return std::string();
      },
      folder ? "DIR" : "FILE");
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  CLI::App app{
      "Plays a target for dmTEVBus: its service locator on TCP port 3580 and its "
      "system web server, with configuration values and firmware slots.",
      "dmtevbus-target"};
  Options options;
  // Wider than the results; the range is checked on the text.
  int64_t port = 0;
  int64_t httpsPort = 0;
  int64_t slots = static_cast<int64_t>(options.slots);
  int64_t controlPort = 0;
  app.add_option("--address", options.address,
                 "IPv4 address to listen on (locator port 3580 and the web server)")
      ->check(dottedAddress())
      ->capture_default_str();
  app.add_option("--port", port, "web server port; 0 chooses a free one")
      ->transform(decimalWithin(0, 65535))
      ->capture_default_str();
  CLI::Option* httpsOption =
      app.add_option("--https-port", httpsPort,
                     "port the locator names for the https service (none is named without it)")
          ->transform(decimalWithin(1, 65535));
  app.add_option("--slots", slots, "firmware addresses 0 to N-1 accept firmware")
      ->transform(decimalWithin(0, kMostSlots))
      ->capture_default_str();
  app.add_option("--firmware-dir", options.firmwareDir,
                 "directory where received images are stored as slot-<first>.bin")
      ->check(existing(true))
      ->capture_default_str();
  app.add_option("--state", options.stateFile,
                 "JSON file that seeds the persistent configuration values and keeps them");
  app.add_flag("--quiet", options.quiet, "no log line per request");
  CLI::Option* controlOption =
      app.add_option("--control-port", controlPort,
                     "port of the control API (faults, values, slots, requests); 0 chooses a free "
                     "one; none without it")
          ->transform(decimalWithin(0, 65535));
  app.add_option("--scenario", options.scenarioFile,
                 "JSON file of faults in force from the start: {\"faults\": [...]}")
      ->check(existing(false));
  CLI::Option* tokenOption =
      app.add_option("--control-token", options.controlToken,
                     "require \"Authorization: Bearer TOKEN\" on every control API call")
          ->check(CLI::Validator(
              [](std::string& token) {
                std::string problem = tokenProblem(token);
                return problem.empty() ? problem : "the token " + problem;
              },
              "TOKEN"));
  std::string tokenFile;
  app.add_option("--control-token-file", tokenFile,
                 "as --control-token, with the token on the first line of the file (not on the "
                 "command line, where other users of the machine can see it)")
      ->check(existing(false))
      ->excludes(tokenOption);
  app.add_option("--ready-file", options.readyFile,
                 "once every server listens, write their address, ports and the process id to "
                 "this file as JSON (atomically: whole or not at all)")
      ->check(CLI::Validator(
          [](std::string& path) {
            // Refused at start, not after the servers listen.
            std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
            std::error_code error;
            return folder.empty() || std::filesystem::is_directory(folder, error)
                       ? std::string()
                       : "the folder of " + path + " does not exist";
          },
          "FILE"));
  app.set_version_flag("--version", std::string{"dmtevbus-target "} + DMTEVBUS_VERSION,
                       "print the version and exit");

  try {
    app.parse(argc, argv);
    if (!tokenFile.empty()) {
      options.controlToken = readTokenFile(tokenFile);
    }
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return {std::nullopt, code == 0 ? kExitSuccess : kExitUsage};
  }
  options.port = static_cast<uint16_t>(port);
  if (httpsOption->count() > 0) {
    options.httpsPort = static_cast<uint16_t>(httpsPort);
  }
  options.slots = static_cast<uint64_t>(slots);
  if (controlOption->count() > 0) {
    options.controlPort = static_cast<uint16_t>(controlPort);
  }
  return {options, kExitSuccess};
}

}  // namespace dmtevbus::simulator
