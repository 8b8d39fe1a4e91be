// The tool's exit codes, which scripts rely on.
#pragma once

namespace dmtevbus::cli {

constexpr int kExitSuccess = 0;
// The target refused, the transfer failed, or the target could not be reached.
constexpr int kExitFailed = 1;
// The command line or the input was wrong; nothing was sent.
constexpr int kExitUsage = 2;
// Ctrl-C, as shells report a program that SIGINT ended (128 + 2).
constexpr int kExitInterrupted = 130;

}  // namespace dmtevbus::cli
