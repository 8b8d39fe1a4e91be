/*
 * Keeps configuration values per address pair in two maps under one mutex: the persistent layer,
 * mirrored in a JSON state file, and the working layer, seeded from it. load goes through
 * readStateFile and parseStateDocument and then replaces both layers. A persistent write builds
 * the changed map, serialises it with stateDocument and replaces the file through
 * writeFileAtomically, and it changes memory only after that succeeds. read and all look at the
 * maps alone. A symbolic link at the state path is followed, so the link's target is rewritten and
 * the link stays in place.
 */
#include "tools/simulator/state/configuration_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <system_error>

#include "tools/simulator/json.h"
#include "tools/simulator/state/atomic_file.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

// A whole JSON number from 0 to 4294967295.
bool readUnsigned32(const cJSON* item, uint32_t& out) {
  // The range check has to come before the cast, because converting a double outside uint32_t's
  // range is undefined behaviour.
  if (!wholeNumberWithin(item, 0, 4294967295.0)) {
    return false;
  }
  out = static_cast<uint32_t>(item->valuedouble);
  return true;
}

namespace fs = std::filesystem;

// Where the state file's contents live: the file a symbolic link names
// (through any number of links), so that a link stays a link and its
// target is what gets rewritten.
fs::path stateTarget(const std::string& path) {
  // weakly_canonical resolves every link and relative part it can. On any error the path is used
  // as given, and the later open or write reports the problem.
  std::error_code error;
  fs::path target = fs::weakly_canonical(path, error);
  return error ? fs::path(path) : target;
}

// Only a regular file (or none yet) holds the values: a device, a FIFO or a
// directory would be replaced by the first persistent write, or would hang
// the reading. Says why not, or "".
std::string notRegularFile(const std::string& path, const fs::path& target) {
  std::error_code error;
  // fs::status follows links. A dangling link therefore reads as not existing and counts as "no
  // file yet", and a link to a regular file passes.
  const fs::file_status status = fs::status(target, error);
  if (!fs::exists(status) || fs::is_regular_file(status)) {
    return "";
  }
  return "the state file " + path + " is not a regular file (nor a link to one)";
}

}  // namespace

ConfigurationStore::ConfigurationStore(std::string statePath) : statePath_(std::move(statePath)) {}

void ConfigurationStore::load() {
  // The file is read under the lock: a persistent write that landed
  // between reading it and taking the lock would be lost.
  std::lock_guard<std::mutex> hold(mutex_);
  // readStateFile throws before either map is assigned, so a failed load leaves both layers as
  // they were.
  Values values = readStateFile();
  persistent_ = values;
  // Working-only writes made since the last load are dropped here, as a restart would drop them.
  working_ = std::move(values);
}

std::vector<StoredValue> ConfigurationStore::all() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Keyed by the address pair, so the list comes out sorted by first, then by second.
  std::map<std::pair<uint32_t, uint32_t>, StoredValue> all;
  for (const auto& [where, value] : persistent_) {
    all[where] = {where.first, where.second, value, 0};
  }
  for (const auto& [where, value] : working_) {
    // An address held only by the working layer gets a default-initialised entry, so its
    // persistent field stays 0. Example: persistent {(1,2)→5} and working {(1,2)→7, (3,4)→9} give
    // (1,2,5,7) then (3,4,0,9).
    StoredValue& entry = all[where];
    entry.first = where.first;
    entry.second = where.second;
    entry.working = value;
  }
  std::vector<StoredValue> list;
  for (const auto& entry : all) {
    list.push_back(entry.second);
  }
  return list;
}

ConfigurationStore::Values ConfigurationStore::readStateFile() const {
  if (statePath_.empty()) {
    return {};
  }
  // Checked before fopen, because opening a FIFO for reading would block.
  if (std::string problem = notRegularFile(statePath_, stateTarget(statePath_)); !problem.empty()) {
    throw StateFileError(problem);
  }
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(statePath_.c_str(), "rb"),
                                                     std::fclose);
  if (file == nullptr) {
    // errno is read straight after fopen, before any other call can change it.
    if (errno == ENOENT) {
      return {};  // created on the first persistent write
    }
    throw StateFileError("cannot read the state file " + statePath_ + ": " + std::strerror(errno));
  }
  std::string text;
  char buffer[4096];
  size_t count = 0;
  // Reads 4096-byte chunks until fread returns 0. ferror then tells a read error apart from the
  // end of the file.
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, count);
  }
  if (std::ferror(file.get())) {
    throw StateFileError("cannot read the state file " + statePath_);
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return {};  // an empty file holds no values, as a missing one
  }
  try {
    return parseStateDocument(text);
  } catch (const StateFileError& error) {
    // The parser's messages leave out the file, so the path is put in front, e.g. "the state file
    // s.json is not JSON".
    throw StateFileError("the state file " + statePath_ + " " + error.what());
  }
}

uint32_t ConfigurationStore::read(uint32_t first, uint32_t second, bool persistent) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const Values& values = persistent ? persistent_ : working_;
  auto found = values.find({first, second});
  return found == values.end() ? 0 : found->second;
}

void ConfigurationStore::write(uint32_t first, uint32_t second, bool persistent, uint32_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (persistent) {
    // The change is made on a copy: if storing throws, persistent_ keeps its old contents.
    Values changed = persistent_;
    changed[{first, second}] = value;
    if (!statePath_.empty()) {
      // The link is resolved again on each write, so a link changed while running is followed to
      // its new target.
      const fs::path target = stateTarget(statePath_);
      if (std::string problem = notRegularFile(statePath_, target); !problem.empty()) {
        throw TargetError(ErrorCode::kStorageFailed, "the value was not stored: " + problem);
      }
      try {
        // The whole persistent layer is rewritten each time, not just the one changed entry.
        writeFileAtomically(target.string(), stateDocument(changed));
      } catch (const std::system_error& error) {
        throw TargetError(ErrorCode::kStorageFailed,
                          std::string("the value was not stored: ") + error.what());
      }
    }
    // Reached only after the file was written (or when there is no file). A throw above also skips
    // the working update below, so no value changes.
    persistent_ = std::move(changed);
  }
  // A persistent write sets the working value as well.
  working_[{first, second}] = value;
}

std::string ConfigurationStore::stateDocument(const Values& values) {
  // Produces {"values": [{"first", "second", "value"}, ...]} in map order, which is sorted by
  // address. Every uint32_t is exact as a cJSON double.
  JsonPointer root(cJSON_CreateObject(), cJSON_Delete);
  cJSON* list = cJSON_AddArrayToObject(root.get(), "values");
  if (list == nullptr) {
    throw std::bad_alloc();
  }
  for (const auto& [where, value] : values) {
    cJSON* entry = cJSON_CreateObject();
    if (entry == nullptr) {
      throw std::bad_alloc();
    }
    // Each entry is attached to the tree before its fields are added, so the root frees it if a
    // later step throws.
    cJSON_AddItemToArray(list, entry);
    if (cJSON_AddNumberToObject(entry, "first", where.first) == nullptr ||
        cJSON_AddNumberToObject(entry, "second", where.second) == nullptr ||
        cJSON_AddNumberToObject(entry, "value", value) == nullptr) {
      throw std::bad_alloc();
    }
  }
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(root.get()), cJSON_free);
  if (text == nullptr) {
    throw std::bad_alloc();
  }
  // cJSON_Print gives the indented form; a final line feed is added after it.
  return std::string(text.get()) + "\n";
}

ConfigurationStore::Values ConfigurationStore::parseStateDocument(const std::string& text) {
  JsonPointer root(nullptr, cJSON_Delete);
  // Text with an embedded NUL is refused, because parsing c_str() would stop at the NUL and ignore
  // whatever follows. With the last argument true, trailing text after the JSON value also makes
  // the parse fail.
  if (text.find('\0') == std::string::npos) {
    root.reset(cJSON_ParseWithOpts(text.c_str(), nullptr, true));
  }
  if (root == nullptr) {
    throw StateFileError("is not JSON");
  }
  // As strict as the scenario file: a misspelt or doubled field is told,
  // not silently passed over.
  auto requireOnly = [](const cJSON* object, std::initializer_list<const char*> names,
                        const std::string& place) {
    // cJSON keeps duplicate keys in an object, so doubled fields are caught here by name.
    std::set<std::string> seen;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, object) {
      const std::string name = item->string;
      if (std::find_if(names.begin(), names.end(),
                       [&name](const char* known) { return name == known; }) == names.end()) {
        throw StateFileError("has an unknown field " + place + name);
      }
      if (!seen.insert(name).second) {
        throw StateFileError("has the field " + place + name + " twice");
      }
    }
  };
  // The root is checked to be an object before requireOnly reads its members' names.
  if (!cJSON_IsObject(root.get())) {
    throw StateFileError("is not a JSON object with a \"values\" array");
  }
  requireOnly(root.get(), {"values"}, "");
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root.get(), "values");
  if (!cJSON_IsArray(list)) {
    throw StateFileError("has no \"values\" array");
  }
  Values values;
  std::map<std::pair<uint32_t, uint32_t>, int> where;
  int index = 0;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, list) {
    const std::string place = "values[" + std::to_string(index) + "]";
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t value = 0;
    // A missing, non-numeric or out-of-range field is reported as a bad entry. Unknown or doubled
    // fields are checked after that.
    if (!cJSON_IsObject(entry) ||
        !readUnsigned32(cJSON_GetObjectItemCaseSensitive(entry, "first"), first) ||
        !readUnsigned32(cJSON_GetObjectItemCaseSensitive(entry, "second"), second) ||
        !readUnsigned32(cJSON_GetObjectItemCaseSensitive(entry, "value"), value)) {
      throw StateFileError("has a bad entry at " + place +
                           ": it needs \"first\", \"second\" and \"value\", each a whole "
                           "number from 0 to 4294967295");
    }
    requireOnly(entry, {"first", "second", "value"}, place + ".");
    // emplace keeps the index of the first occurrence for the message, e.g. "has the address 1/2
    // twice: values[0] and values[3]".
    if (auto [earlier, added] = where.emplace(std::make_pair(first, second), index); !added) {
      throw StateFileError("has the address " + std::to_string(first) + "/" +
                           std::to_string(second) + " twice: values[" +
                           std::to_string(earlier->second) + "] and " + place);
    }
    values[{first, second}] = value;
    ++index;
  }
  return values;
}

}  // namespace dmtevbus::simulator
