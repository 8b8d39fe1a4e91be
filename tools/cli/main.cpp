// dmtevbus: the integrators' command-line tool over the dmTEVBus library.
#include <cstdio>
#include <exception>
#include <new>

#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_codes.h"
#include "tools/cli/report.h"

namespace {

using namespace dmtevbus::cli;

// A failure that escaped the command: a line on stderr, or under --json one
// JSON object on stdout (with the command once the line was read), as
// every other outcome.
int reportEscaped(bool json, const char* command, const char* message) {
  if (!json) {
    std::fprintf(stderr, "dmtevbus: %s\n", message);
    return kExitFailed;
  }
  try {
    Report report = command != nullptr ? Report(true, command) : Report(true);
    return report.failWith(message);
  } catch (const std::bad_alloc&) {
    // Not even the object could be made: a text that needs no memory.
    std::printf("{\"message\":\"out of memory\"}\n");
    return kExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool json = asksForJson(argc, argv);
  const char* command = nullptr;
  try {
    ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.invocation) {
      return parsed.exitCode;
    }
    json = parsed.invocation->json;
    command = commandName(parsed.invocation->command);
    return runCommand(*parsed.invocation);
  } catch (const std::bad_alloc&) {
    return reportEscaped(json, command, "out of memory");
  } catch (const std::exception& error) {
    return reportEscaped(json, command, error.what());
  }
}
