// The simulator's exit codes, which scripts and tests rely on.
#pragma once

namespace dmtevbus::simulator {

// Stopped by SIGINT or SIGTERM, or --help.
constexpr int kExitSuccess = 0;
// Something failed while running that no option could have prevented.
constexpr int kExitFailed = 1;
// The command line, the firmware directory or the state file was wrong.
constexpr int kExitUsage = 2;
// The locator port or the web port could not be listened on (in use, or the
// address is not one of this machine's).
constexpr int kExitCannotListen = 3;

}  // namespace dmtevbus::simulator
