// The one JSON object the tool prints per command when asked for --json.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace dmtevbus::cli {

// Fields in the order they are added; printed as one line.
class JsonObject {
 public:
  JsonObject();
  ~JsonObject();
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  void add(const char* key, const std::string& text);
  void add(const char* key, const char* text);
  void add(const char* key, bool value);
  // Every number the tool reports (32-bit values, counts of words and
  // bytes) is exact as a JSON number.
  void add(const char* key, int64_t number);
  void add(const char* key, uint64_t number);
  void add(const char* key, int32_t number) { add(key, int64_t{number}); }
  void add(const char* key, uint32_t number) { add(key, uint64_t{number}); }
  // A copy of the object, as the value at the key.
  void add(const char* key, const JsonObject& item);
  // Appends a copy of the object to the array at the key, which the first
  // call adds.
  void append(const char* key, const JsonObject& item);

  // The object as one line of compact JSON, without a line end.
  std::string print() const;

 private:
  cJSON* object_;
};

}  // namespace dmtevbus::cli
