// What a command reports, printed once: as text or as one JSON object.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tools/cli/json_output.h"
#include "tools/cli/status_text.h"

namespace dmtevbus::cli {

class ProgressDisplay;

// Text goes to stdout on success and to stderr on failure; JSON always to
// stdout, so a script reads one object whatever happened. Safe to use from
// the thread that takes Ctrl-C as well.
class Report {
 public:
  Report(bool json, const char* command);
  // A report with no command: the command line could not be read.
  explicit Report(bool json);

  template <typename T>
  void add(const char* key, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.add(key, value);
  }

  void add(const char* key, const JsonObject& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.add(key, item);
  }

  // Appends the item to the JSON array at the key.
  void append(const char* key, const JsonObject& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    fields_.append(key, item);
  }

  // The display is finished before anything is printed, so that messages
  // start on a line of their own; null forgets a display that goes away.
  void showProgressOn(ProgressDisplay* progress);

  // What the command is doing now, for the report of an interruption: the
  // stage (a JSON field, when given), what stopping now leaves behind, and
  // the words sent so far (a JSON field, when given).
  void during(const char* stage, std::string leftBehind,
              std::optional<uint64_t> wordsSent = std::nullopt);

  // Prints the text (or the JSON object) and returns the success code.
  int succeed(const std::string& text);
  // The target or the transfer failed: the status and its name, and the
  // message the tool words from the status's sentence and what it knows.
  int failWithStatus(int32_t status, StatusSource source, const std::string& message);
  // A failure the tool found itself, after talking to the target.
  int failWith(const std::string& message);
  // Input refused before anything was sent.
  int refuse(const std::string& message);
  // Ctrl-C: says what the command leaves behind and ends the process with
  // the interruption code; once the outcome was printed, ends it quietly
  // with the outcome's code. Does not return. A held report waits for the
  // fleet's own Ctrl-C handling to end the process.
  [[noreturn]] void interrupted();

  // One target of a fleet: the outcome is kept for the fleet to print,
  // not printed. Call before anything else.
  void hold() { held_ = true; }
  // A held report's outcome, once it has one.
  struct Outcome {
    bool done = false;
    bool success = false;
    int exitCode = 0;
    int32_t status = 0;
    std::string statusName;
    std::string message;  // the text a lone run prints
    std::string json;     // its JSON object, with the fields added since
  };
  Outcome outcome();
  // What stopping now leaves behind, for a held report cut short.
  std::string leftBehind();
  // A held report cut short: its JSON object with where the command
  // stood (as a lone run's interruption tells it) and the message.
  std::string interruptedJson(const std::string& message);

 private:
  int print(const std::string& message, bool success, int exitCode);
  // Under mutex_: the fields that say where an interrupted command stood.
  void addInterruption();

  std::mutex mutex_;
  bool json_;
  bool held_ = false;
  int32_t status_ = 0;
  std::string statusName_;
  std::string message_;
  bool printed_ = false;
  int exitCode_ = 0;  // the printed outcome's
  JsonObject fields_;
  ProgressDisplay* progress_ = nullptr;
  const char* stage_ = nullptr;
  std::string leftBehind_ = "before anything was sent to the target";
  std::optional<uint64_t> wordsSent_;
};

// Flushes stdout and says on stderr, with the system's reason, when what was
// printed there could not be written (a full disk, a closed stdout); false
// then.
bool outputWritten();

// Flushes stdout between outcomes; a failure is told by outputWritten.
void flushOutput();

}  // namespace dmtevbus::cli
