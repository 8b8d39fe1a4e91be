// dmtevbus: the integrators' command-line tool over the dmTEVBus library.
#include <cstdio>
#include <exception>
#include <new>

#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/exit_codes.h"

int main(int argc, char** argv) {
  using namespace dmtevbus::cli;
  try {
    ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.invocation) {
      return parsed.exitCode;
    }
    return runCommand(*parsed.invocation);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "dmtevbus: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dmtevbus: %s\n", error.what());
  }
  return kExitFailed;
}
