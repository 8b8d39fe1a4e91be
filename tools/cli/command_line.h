// The tool's command line: what a user may type, and what it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dmtevbus::cli {

enum class Command { kGet, kSet, kSupports, kFlash };

// 30 s: far above what a target on a working link takes for any one
// request (a 1 MiB block included), so only a stalled target reaches it.
constexpr uint32_t kDefaultTimeoutMs = 30000;

// Targets served at once at most, whatever --parallel asks.
constexpr uint32_t kMaxParallel = 16;

// One run of the tool, as the command line asked for it.
struct Invocation {
  std::string host = "127.0.0.1";
  // Many targets (--host more than once, or --hosts FILE): each is served
  // on a handle of its own, up to `parallel` at once; empty for one target.
  std::vector<std::string> hosts;
  uint32_t parallel = kMaxParallel;
  // The time limit for finding the target and for each request after it; 0
  // is none. Bounded by default, so that a target that stalls cannot hold
  // a script for good.
  uint32_t timeoutMs = kDefaultTimeoutMs;
  bool json = false;
  Command command = Command::kGet;
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t value = 0;
  bool flag = false;
  std::string image;
  uint32_t blockWords = 256;
  // How often a flash starts the whole download again after a failed block
  // write or stop.
  uint32_t retries = 0;
};

// Either an invocation to run, or the exit code of a run that ended while
// the command line was read (help printed: 0; bad usage, explained on
// stderr: 2).
struct ParsedCommandLine {
  std::optional<Invocation> invocation;
  int exitCode = 0;
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

// Whether --json was asked for, looked up without reading the whole line,
// so that a line that cannot be read can be answered in JSON too.
bool asksForJson(int argc, char** argv);

// The command's name as typed: "get", "set", "supports" or "flash".
const char* commandName(Command command);

}  // namespace dmtevbus::cli
