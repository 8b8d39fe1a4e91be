// Configuration values, kept per address (first, second) in two layers: the
// persistent value, which survives a restart when a state file is given,
// and the working value, which starts from it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dmtevbus::simulator {

// The state file exists but cannot be read or is not a state document.
class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StoredValue {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t persistent = 0;
  uint32_t working = 0;
};

class ConfigurationStore {
 public:
  // An empty statePath keeps the values in memory only.
  explicit ConfigurationStore(std::string statePath);
  ConfigurationStore(const ConfigurationStore&) = delete;
  ConfigurationStore& operator=(const ConfigurationStore&) = delete;

  // Seeds the persistent values, and the working values with them, from the
  // state file; a missing file, or one with nothing but white space in it,
  // holds no values. Throws StateFileError, and then nothing has changed.
  // Called again, it puts the values back as a restart would.
  void load();

  // Every address either layer holds a value for, by address.
  std::vector<StoredValue> all() const;

  // A value never written reads 0.
  uint32_t read(uint32_t first, uint32_t second, bool persistent) const;

  // A persistent write sets the working value too and rewrites the state
  // file; a working write touches only the working value. Throws
  // TargetError (kStorageFailed) if the state file cannot be written, and
  // then no value has changed.
  void write(uint32_t first, uint32_t second, bool persistent, uint32_t value);

  // The state document for a set of persistent values, and back; public so
  // that the format lives in one place.
  using Values = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;
  static std::string stateDocument(const Values& values);
  static Values parseStateDocument(const std::string& text);  // throws StateFileError

 private:
  Values readStateFile() const;

  std::string statePath_;
  mutable std::mutex mutex_;
  Values persistent_;
  Values working_;
};

}  // namespace dmtevbus::simulator
