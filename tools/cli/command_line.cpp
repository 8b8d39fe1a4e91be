/*
 * Turns argv into an Invocation for one of four commands using CLI11, or into an exit code when
 * parsing ends early. Every number is captured as text into NumberTexts, checked by the validators
 * during parsing, and converted only after the parse succeeds, so the unchecked dereferences there
 * rely on the validators. A bad command line becomes either text on stderr or one JSON refusal,
 * chosen by --json, and --help and --version are printed through stdio. Hosts from --host and from
 * a --hosts file are merged afterwards, and a single --host keeps the single-target form.
 */
#include "tools/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/cli/exit_codes.h"
#include "tools/cli/hosts_file.h"
#include "tools/cli/number_text.h"
#include "tools/cli/report.h"

namespace dmtevbus::cli {

namespace {

// Numbers are taken as text and read strictly here: CLI11's own conversion
// would read "010" as octal and wrap some negative texts around.
const CLI::Validator kUint32Text(
    [](std::string& text) -> std::string {
      // In CLI11's convention an empty string accepts the text and any other string is the error
      // message.
      return parseUint32(text) ? std::string{}
                               : "'" + text + "' is not a whole number from 0 to 4294967295";
    },
    "");

const CLI::Validator kBlockWordsText(
    [](std::string& text) -> std::string {
      std::optional<uint32_t> words = parseUint32(text);
      // Zero is refused, because each request must carry at least one word.
      return words && *words >= 1 ? std::string{}
                                  : "'" + text + "' is not a whole number from 1 to 4294967295";
    },
    "");

const CLI::Validator kParallelText(
    [](std::string& text) -> std::string {
      std::optional<uint32_t> count = parseUint32(text);
      // Accepts 1 to kMaxParallel inclusive, so both "0" and one above the limit are refused.
      return count && *count >= 1 && *count <= kMaxParallel
                 ? std::string{}
                 : "'" + text + "' is not a whole number from 1 to " + std::to_string(kMaxParallel);
    },
    "");

const CLI::Validator kSecondsText(
    [](std::string& text) -> std::string {
      // The upper limit 4294967.295 seconds is 4294967295 ms, the largest uint32_t, and the point
      // keeps at most millisecond precision.
      return parseSecondsAsMs(text) ? std::string{}
                                    : "'" + text +
                                          "' is not a number of seconds from 0 to 4294967.295 "
                                          "(at most three digits after the point)";
    },
    "");

// Holds the options' texts until parsing ends. second, value and parallel stay empty when not
// given, which the conversions below rely on; the timeout default is kDefaultTimeoutMs in whole
// seconds, using integer division.
struct NumberTexts {
  std::string first;
  std::string second;
  std::string value;
  std::string blockWords = "256";
  std::string retries = "0";
  std::string timeout = std::to_string(kDefaultTimeoutMs / 1000);
  std::vector<std::string> hosts;
  std::string hostsFile;
  std::string parallel;
};

// What the simulator does with the flag; a target may give it a meaning of
// its own.
constexpr const char* kFlagHelp =
    "the persistent value, kept over a restart, instead of the working one (a set with --flag "
    "changes both); that is the simulator's meaning, a target may give the flag its own";
constexpr const char* kFlagFooter =
    "get and set take --flag: the simulator then reads or writes the persistent value, kept\n"
    "over a restart, instead of the working one (a set with --flag changes both); a target\n"
    "may give the flag a meaning of its own.";

// A bad command line: CLI11's text (or ours) on stderr with a pointer to
// the help, or one JSON object on stdout.
int refuseUsage(bool json, const char* command, const std::string& message) {
  // Text mode prints the message with a pointer to the help and exits with the usage code; JSON
  // mode builds the refusal report, naming the command when one is known.
  if (!json) {
    std::fprintf(stderr, "%s\nRun with --help for more information.\n", message.c_str());
    return kExitUsage;
  }
  Report report = command != nullptr ? Report(true, command) : Report(true);
  return report.refuse(message);
}

// Windows users type /? for help; it means the same on every system.
std::vector<const char*> withHelpSpelledOut(int argc, char** argv) {
  // Copies the pointers and stops at "--", so a /? after it stays a plain argument; the
  // replacement is a string literal that lives as long as the program.
  std::vector<const char*> arguments(argv, argv + argc);
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (std::strcmp(arguments[i], "--") == 0) {
      break;
    }
    if (std::strcmp(arguments[i], "/?") == 0) {
      arguments[i] = "--help";
    }
  }
  return arguments;
}

// Every command takes FIRST first, so it is added here with the uint32 check, and each caller
// appends the rest of its positionals after it.
CLI::App* addAddressedCommand(CLI::App& app, const char* name, const char* description,
                              NumberTexts& texts) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("FIRST", texts.first, "first number of the address")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  return command;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
  Invocation invocation;
  NumberTexts texts;

  CLI::App app("Reads and writes a target's configuration values and flashes its firmware.",
               "dmtevbus");
  // allow_extra_args(false) makes each --host take exactly one value, so repeating the option
  // builds the list.
  app.add_option("--host", texts.hosts,
                 "the target's host name or IPv4 address; empty for this machine; more than "
                 "once for many targets")
      ->default_str(invocation.host)
      ->allow_extra_args(false);
  app.add_option("--hosts", texts.hostsFile,
                 "a file of targets, one host a line (# starts a comment), served like many "
                 "--host; - reads them from standard input")
      ->type_name("FILE");
  app.add_option("--parallel", texts.parallel,
                 "with many targets, how many are served at once (1 to 16; default: all, at "
                 "most 16)")
      ->type_name("N")
      ->check(kParallelText);
  app.add_option("--timeout", texts.timeout,
                 "the time limit in seconds for finding the target and for each request; 0 for "
                 "none")
      ->capture_default_str()
      ->type_name("SECONDS")
      ->check(kSecondsText);
  app.add_flag("--json", invocation.json,
               "print one JSON object per command, for scripts; bad usage too");
  app.set_version_flag("--version", std::string{"dmtevbus "} + DMTEVBUS_VERSION,
                       "print the tool's version and exit");
  app.footer(kFlagFooter);
  // Exactly one command must be given; the branches after parsing depend on it.
  app.require_subcommand(1);
  // Lets --host and --json follow the command as well as precede it.
  app.fallthrough();

  CLI::App* get = addAddressedCommand(app, "get", "read a configuration value", texts);
  get->add_option("SECOND", texts.second, "second number of the address")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  get->add_flag("--flag", invocation.flag, kFlagHelp);

  CLI::App* set = addAddressedCommand(app, "set", "write a configuration value", texts);
  set->add_option("SECOND", texts.second, "second number of the address")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  set->add_option("VALUE", texts.value, "the value to write")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  set->add_flag("--flag", invocation.flag, kFlagHelp);

  CLI::App* supports = addAddressedCommand(
      app, "supports", "ask whether the target accepts firmware for FIRST", texts);

  CLI::App* flash = addAddressedCommand(
      app, "flash", "download a firmware image: its 32-bit little-endian words", texts);
  // The image path is kept as given and is not checked here.
  flash->add_option("IMAGE", invocation.image, "the image file")->type_name("FILE")->required();
  flash->add_option("--block-words", texts.blockWords, "words sent per request, at least 1")
      ->capture_default_str()
      ->type_name("N")
      ->check(kBlockWordsText);
  flash
      ->add_option("--retries", texts.retries,
                   "after a failed block write or stop, start the whole download again, up to N "
                   "times (a block is never sent twice: the target may have taken it)")
      ->capture_default_str()
      ->type_name("N")
      ->check(kUint32Text);

  // Each command passes options it does not know to the tool as a whole, so tool options placed
  // after the command are still recognised.
  for (CLI::App* command : {get, set, supports, flash}) {
    command->fallthrough();
    // The flag is explained once, in the help of the tool as a whole.
    command->footer("");
  }

  // The rewritten arguments are parsed, while asksForJson below reads the original argv; /? is
  // never --json, so both agree on that.
  std::vector<const char*> arguments = withHelpSpelledOut(argc, argv);
  try {
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::Success& done) {
    // --help or --version: printed through stdio like every other outcome,
    // so that a failed write (a full disk, a closed stdout) is told.
    std::ostringstream out;
    std::ostringstream err;
    // app.exit writes the help or version text into the two streams instead of printing it itself.
    app.exit(done, out, err);
    std::fputs(out.str().c_str(), stdout);
    std::fputs(err.str().c_str(), stderr);
    // The exit code comes from outputWritten, so a failed write of the help or version is reported
    // as a failure.
    return {std::nullopt, outputWritten() ? kExitSuccess : kExitFailed};
  } catch (const CLI::ParseError& error) {
    // Taken from the raw arguments, because parsing stopped before invocation.json could be
    // trusted.
    bool json = asksForJson(argc, argv);
    // A mistyped command would otherwise be reported as a missing one.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      return {std::nullopt, refuseUsage(json, nullptr,
                                        "unknown command '" + app.remaining().front() +
                                            "'; the commands are get, set, supports and flash")};
    }
    // CLI11's own exit codes for errors are its internal numbers, so every
    // error becomes the usage code here.
    const char* command = nullptr;
    // Takes the name of the last parsed command, at most one since exactly one is required; the
    // name points into app, which outlives refuseUsage.
    for (CLI::App* given : app.get_subcommands()) {
      command = given->get_name().c_str();
    }
    return {std::nullopt, refuseUsage(json, command, error.what())};
  }

  if (get->parsed()) {
    invocation.command = Command::kGet;
  } else if (set->parsed()) {
    invocation.command = Command::kSet;
  } else if (supports->parsed()) {
    invocation.command = Command::kSupports;
  } else {
    invocation.command = Command::kFlash;
  }
  // The validators have accepted every text that was given.
  invocation.first = *parseUint32(texts.first);
  // Only some commands take SECOND or VALUE; an empty text gives no value and falls back to 0.
  invocation.second = parseUint32(texts.second).value_or(0);
  invocation.value = parseUint32(texts.value).value_or(0);
  invocation.blockWords = *parseUint32(texts.blockWords);
  invocation.retries = *parseUint32(texts.retries);
  invocation.timeoutMs = *parseSecondsAsMs(texts.timeout);
  if (!texts.parallel.empty()) {
    invocation.parallel = *parseUint32(texts.parallel);
  }
  std::vector<std::string> hosts = texts.hosts;
  // The hosts file is read after the command is known, so its refusals name that command; a file
  // with no host is refused, and a read error thrown as runtime_error becomes a usage refusal.
  if (!texts.hostsFile.empty()) {
    try {
      std::vector<std::string> listed = readHostsFile(texts.hostsFile);
      if (listed.empty()) {
        return {std::nullopt, refuseUsage(invocation.json, commandName(invocation.command),
                                          "--hosts " + texts.hostsFile + " names no host")};
      }
      // Hosts from the file follow those given with --host.
      hosts.insert(hosts.end(), listed.begin(), listed.end());
    } catch (const std::runtime_error& error) {
      return {std::nullopt,
              refuseUsage(invocation.json, commandName(invocation.command), error.what())};
    }
  }
  // One --host is the lone run it always was.
  if (hosts.size() == 1 && texts.hostsFile.empty()) {
    invocation.host = hosts.front();
  } else if (!hosts.empty()) {
    invocation.hosts = std::move(hosts);
  }
  return {invocation, kExitSuccess};
}

bool asksForJson(int argc, char** argv) {
  // Stops at "--", because everything after it is an argument, not an option.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      return false;
    }
    if (std::strcmp(argv[i], "--json") == 0) {
      return true;
    }
  }
  return false;
}

const char* commandName(Command command) {
  switch (command) {
    case Command::kGet:
      return "get";
    case Command::kSet:
      return "set";
    case Command::kSupports:
      return "supports";
    case Command::kFlash:
      return "flash";
  }
  // Not reached for the four commands; it gives a defined return for any other value.
  return "";
}

}  // namespace dmtevbus::cli
