// The tool's report when Ctrl-C comes: how the process ends, whether or not
// the command's outcome was printed already.
#include "tools/cli/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace dmtevbus::cli {
namespace {

// Ctrl-C ends the process; the outcome printed before it decides the exit
// code, so that a script never reads 130 after a printed success.
TEST(Report, CtrlCEndsWithTheCodeOfTheOutcomePrintedBeforeIt) {
  struct Case {
    const char* name;
    std::function<int(Report&)> outcome;  // null: nothing printed yet
    int exitCode;
    const char* saysOnStderr;
  };
  const Case cases[] = {
      {"nothing printed", nullptr, 130, "dmtevbus: interrupted before anything was sent"},
      {"success", [](Report& report) { return report.succeed("done"); }, 0, ""},
      {"failure", [](Report& report) { return report.failWith("it failed"); }, 1, "it failed"},
      {"refusal", [](Report& report) { return report.refuse("refused"); }, 2, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          // What a success prints is not the test's to show.
          if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::_Exit(99);
          }
          Report report(false, "get");
          if (c.outcome) {
            c.outcome(report);
          }
          report.interrupted();
        },
        ::testing::ExitedWithCode(c.exitCode), c.saysOnStderr);
  }
}

}  // namespace
}  // namespace dmtevbus::cli
