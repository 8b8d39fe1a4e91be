// Runs the command a user asked for against the target, or the targets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/cli/firmware_image.h"

namespace dmtevbus::cli {

class ProgressDisplay;
class Report;

// Prints the outcome (text, or one JSON object; for many targets one line
// or object each and a summary) and returns the exit code.
int runCommand(const Invocation& invocation);

// How one target's run shows a flash's progress: alone, a bar on a terminal
// or plain lines; as one of many, plain lines that start with its host, or
// nothing while the fleet's rows show it.
struct ProgressView {
  // stderr is a terminal: the bar, and a notice when an answer is long in
  // coming.
  bool terminal = false;
  bool quiet = false;
  std::string linePrefix;
  // Told the display once it exists, and null before it goes.
  std::function<void(ProgressDisplay*)> shown;
};

// Runs the command on invocation.host; the outcome goes to the report. A
// flash sends `image` when given (read once for many targets), or reads
// invocation.image itself.
int runOnTarget(const Invocation& invocation, Report& report, const ProgressView& view,
                const std::vector<int32_t>* image = nullptr);

// The words a flash of invocation.image sends. Throws ImageError when the
// image cannot be flashed.
std::vector<int32_t> flashImage(const Invocation& invocation);

// An image that cannot be flashed, refused as a lone flash refuses it; the
// exit code.
int refuseImage(const Invocation& invocation, const ImageError& error);

// Many targets: one target handle each, up to invocation.parallel at once
// (fleet.cpp).
int runFleet(const Invocation& invocation);

// Ctrl-C during a flash: the progress call cancels the flash at the next
// block, and the tool then says how far it got. A block that takes longer
// than this is not waited for: the tool says what it knows and ends.
constexpr std::chrono::seconds kCancelGrace{1};

// Cancels flashes at their next block (Ctrl-C), and tells how many run.
void interruptFlashes();
bool flashesInterrupted();
int flashesRunning();
// After interruptFlashes(): returns once no flash runs, or after
// kCancelGrace at most.
void awaitCancelledFlashes();

}  // namespace dmtevbus::cli
