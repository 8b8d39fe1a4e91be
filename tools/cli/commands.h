// Runs the command a user asked for against the target.
#pragma once

#include "tools/cli/command_line.h"

namespace dmtevbus::cli {

// Prints the outcome (text, or one JSON object) and returns the exit code.
int runCommand(const Invocation& invocation);

}  // namespace dmtevbus::cli
