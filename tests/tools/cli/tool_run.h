// Runs the dmtevbus tool as a child process of a test.
#pragma once

#include <string>
#include <vector>

#include "tests/support/simulator/simulator_process.h"

namespace dmtevbus::cli::test {

using testing::TemporaryDirectory;

struct ToolRun {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

// Runs the dmtevbus tool with the arguments and waits for it; its output
// goes through files in scratch.
ToolRun runTool(const std::vector<std::string>& arguments, const TemporaryDirectory& scratch);

}  // namespace dmtevbus::cli::test
