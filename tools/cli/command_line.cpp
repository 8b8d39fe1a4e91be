#include "tools/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "tools/cli/exit_codes.h"
#include "tools/cli/number_text.h"

namespace dmtevbus::cli {

namespace {

// Numbers are taken as text and read strictly here: CLI11's own conversion
// would read "010" as octal and wrap some negative texts around.
const CLI::Validator kUint32Text(
    [](std::string& text) -> std::string {
      return parseUint32(text) ? std::string{}
                               : "'" + text + "' is not a whole number from 0 to 4294967295";
    },
    "");

const CLI::Validator kBlockWordsText(
    [](std::string& text) -> std::string {
      std::optional<uint32_t> words = parseUint32(text);
      return words && *words >= 1 ? std::string{}
                                  : "'" + text + "' is not a whole number from 1 to 4294967295";
    },
    "");

struct NumberTexts {
  std::string first;
  std::string second;
  std::string value;
  std::string blockWords = "256";
};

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
  app.add_option("--host", invocation.host, "the target's host name or IPv4 address")
      ->capture_default_str();
  app.add_flag("--json", invocation.json, "print one JSON object per command, for scripts");
  app.require_subcommand(1);
  // Lets --host and --json follow the command as well as precede it.
  app.fallthrough();

  CLI::App* get = addAddressedCommand(app, "get", "read a configuration value", texts);
  get->add_option("SECOND", texts.second, "second number of the address")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  get->add_flag("--flag", invocation.flag, "send the flag set");

  CLI::App* set = addAddressedCommand(app, "set", "write a configuration value", texts);
  set->add_option("SECOND", texts.second, "second number of the address")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  set->add_option("VALUE", texts.value, "the value to write")
      ->required()
      ->type_name("UINT32")
      ->check(kUint32Text);
  set->add_flag("--flag", invocation.flag, "send the flag set");

  CLI::App* supports = addAddressedCommand(
      app, "supports", "ask whether the target accepts firmware for FIRST", texts);

  CLI::App* flash = addAddressedCommand(
      app, "flash", "download a firmware image: its 32-bit little-endian words", texts);
  flash->add_option("IMAGE", invocation.image, "the image file")->type_name("FILE")->required();
  flash->add_option("--block-words", texts.blockWords, "words sent per request, at least 1")
      ->capture_default_str()
      ->type_name("N")
      ->check(kBlockWordsText);

  for (CLI::App* command : {get, set, supports, flash}) {
    command->fallthrough();
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A mistyped command would otherwise be reported as a missing one.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      std::fprintf(stderr, "unknown command '%s'; the commands are get, set, supports and flash\n",
                   app.remaining().front().c_str());
      std::fprintf(stderr, "Run with --help for more information.\n");
      return {std::nullopt, kExitUsage};
    }
    // CLI11 prints the help or the error; its own exit codes for errors are
    // its internal numbers, so every error becomes the usage code here.
    int code = app.exit(error);
    return {std::nullopt, code == 0 ? kExitSuccess : kExitUsage};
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
  invocation.second = parseUint32(texts.second).value_or(0);
  invocation.value = parseUint32(texts.value).value_or(0);
  invocation.blockWords = *parseUint32(texts.blockWords);
  return {invocation, kExitSuccess};
}

}  // namespace dmtevbus::cli
