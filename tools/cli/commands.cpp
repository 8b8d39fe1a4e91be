#include "tools/cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/firmware_image.h"
#include "tools/cli/json_output.h"
#include "tools/cli/progress.h"
#include "tools/cli/session.h"
#include "tools/cli/status_text.h"

namespace dmtevbus::cli {

namespace {

// Collects what a command reports and prints it once, as text or as JSON.
// Text goes to stdout on success and to stderr on failure; JSON always to
// stdout, so a script reads one object whatever happened.
class Report {
 public:
  Report(const Invocation& invocation, const char* command) : json_(invocation.json) {
    fields_.add("command", command);
  }

  JsonObject& fields() { return fields_; }

  int succeed(const std::string& text) {
    if (json_) {
      fields_.add("status", int32_t{0});
      printJson();
    } else {
      std::printf("%s\n", text.c_str());
    }
    return kExitSuccess;
  }

  // The target or the transfer failed: the status and its sentence.
  int fail(int32_t status, const std::string& what) {
    std::string message = what + ": " + describeStatus(status);
    fields_.add("status", status);
    return failWith(message);
  }

  // A failure the tool found itself, after talking to the target.
  int failWith(const std::string& message) {
    if (json_) {
      fields_.add("message", message);
      printJson();
    } else {
      std::fprintf(stderr, "dmtevbus: %s\n", message.c_str());
    }
    return kExitFailed;
  }

  // Input refused before anything was sent.
  int refuse(const std::string& message) {
    failWith(message);
    return kExitUsage;
  }

 private:
  void printJson() { std::printf("%s\n", fields_.print().c_str()); }

  bool json_;
  JsonObject fields_;
};

std::string address(const Invocation& invocation) {
  return std::to_string(invocation.first) + "/" + std::to_string(invocation.second);
}

std::string unreachable(const Invocation& invocation) {
  return "cannot reach the target at " + invocation.host;
}

int runGet(const Invocation& invocation) {
  Report report(invocation, "get");
  report.fields().add("first", invocation.first);
  report.fields().add("second", invocation.second);
  report.fields().add("flag", invocation.flag);
  Session session(invocation.host);
  if (session.createStatus() != 0) {
    return report.fail(session.createStatus(), unreachable(invocation));
  }
  uint32_t value = 0;
  int32_t status = session.get(invocation.first, invocation.second, invocation.flag, value);
  if (status != 0) {
    return report.fail(status, "reading " + address(invocation) + " failed");
  }
  report.fields().add("value", value);
  // The bare value, so that a shell script can take it as it is.
  return report.succeed(std::to_string(value));
}

int runSet(const Invocation& invocation) {
  Report report(invocation, "set");
  report.fields().add("first", invocation.first);
  report.fields().add("second", invocation.second);
  report.fields().add("flag", invocation.flag);
  report.fields().add("value", invocation.value);
  Session session(invocation.host);
  if (session.createStatus() != 0) {
    return report.fail(session.createStatus(), unreachable(invocation));
  }
  int32_t status =
      session.set(invocation.first, invocation.second, invocation.value, invocation.flag);
  if (status != 0) {
    return report.fail(status, "writing " + address(invocation) + " failed");
  }
  return report.succeed(address(invocation) + " set to " + std::to_string(invocation.value));
}

int runSupports(const Invocation& invocation) {
  Report report(invocation, "supports");
  report.fields().add("first", invocation.first);
  Session session(invocation.host);
  if (session.createStatus() != 0) {
    return report.fail(session.createStatus(), unreachable(invocation));
  }
  bool supported = false;
  int32_t status = session.supportsFirmware(invocation.first, supported);
  if (status != 0) {
    return report.fail(status, "asking for firmware support failed");
  }
  report.fields().add("supported", supported);
  return report.succeed(std::string{"firmware download for "} + std::to_string(invocation.first) +
                        (supported ? ": supported" : ": not supported"));
}

// Sends the words in blocks, showing progress. Returns the status of the
// first block that failed, or 0; sent tells how many words arrived.
int32_t sendBlocks(Session& session, const Invocation& invocation,
                   const std::vector<int32_t>& words, size_t& sent) {
  ProgressDisplay progress(stderr, ::isatty(STDERR_FILENO) == 1, words.size());
  sent = 0;
  while (sent < words.size()) {
    auto count =
        static_cast<uint32_t>(std::min<size_t>(invocation.blockWords, words.size() - sent));
    int32_t status = session.writeFirmware(invocation.first, words.data() + sent, count);
    if (status != 0) {
      return status;
    }
    sent += count;
    progress.update(sent);
  }
  return 0;
}

int runFlash(const Invocation& invocation) {
  Report report(invocation, "flash");
  report.fields().add("first", invocation.first);
  report.fields().add("image", invocation.image);
  report.fields().add("blockWords", invocation.blockWords);
  std::vector<int32_t> words;
  try {
    words = readFirmwareImage(invocation.image);
  } catch (const ImageError& error) {
    return report.refuse(error.what());
  }
  report.fields().add("bytes", uint64_t{words.size() * 4});
  report.fields().add("words", uint64_t{words.size()});

  Session session(invocation.host);
  if (session.createStatus() != 0) {
    return report.fail(session.createStatus(), unreachable(invocation));
  }
  std::string target = std::to_string(invocation.first);
  bool supported = false;
  int32_t status = session.supportsFirmware(invocation.first, supported);
  if (status != 0) {
    report.fields().add("stage", "supports");
    return report.fail(status, "asking for firmware support failed");
  }
  if (!supported) {
    report.fields().add("stage", "supports");
    report.fields().add("status", int32_t{0});
    report.fields().add("supported", false);
    return report.failWith("the target does not accept firmware for " + target);
  }
  status = session.startFirmware(invocation.first);
  if (status != 0) {
    report.fields().add("stage", "start");
    return report.fail(status, "starting the firmware download failed");
  }

  auto started = std::chrono::steady_clock::now();
  size_t sent = 0;
  status = sendBlocks(session, invocation, words, sent);
  if (status != 0) {
    // No stop: the target would take the words so far as a complete image.
    report.fields().add("stage", "write");
    report.fields().add("wordsSent", uint64_t{sent});
    return report.fail(status, "sending the firmware failed after " + std::to_string(sent) +
                                   " of " + std::to_string(words.size()) + " words");
  }
  status = session.stopFirmware(invocation.first);
  if (status != 0) {
    report.fields().add("stage", "stop");
    return report.fail(status, "ending the firmware download failed");
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  size_t blocks = (words.size() + invocation.blockWords - 1) / invocation.blockWords;
  report.fields().add("blocks", uint64_t{blocks});
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.2f s", seconds);
  return report.succeed("flashed " + invocation.image + " for " + target + ": " +
                        std::to_string(words.size() * 4) + " bytes, " +
                        std::to_string(words.size()) + " words in " + std::to_string(blocks) +
                        " blocks, " + timing);
}

}  // namespace

int runCommand(const Invocation& invocation) {
  switch (invocation.command) {
    case Command::kGet:
      return runGet(invocation);
    case Command::kSet:
      return runSet(invocation);
    case Command::kSupports:
      return runSupports(invocation);
    case Command::kFlash:
      return runFlash(invocation);
  }
  return kExitUsage;
}

}  // namespace dmtevbus::cli
