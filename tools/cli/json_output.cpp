/*
 * Wraps a cJSON tree that JsonObject owns and frees in its destructor. Every add goes through
 * addItem, which turns a null from cJSON into std::bad_alloc. If the object will not take the
 * item, addItem frees the item itself, so a throw leaks nothing. Nested objects are added as deep
 * copies, so the caller's object keeps its own tree.
 */
#include "tools/cli/json_output.h"

#include <cjson/cJSON.h>

#include <memory>
#include <new>

namespace dmtevbus::cli {

namespace {

// cJSON reports a failed allocation with a null pointer.
cJSON* checked(cJSON* item) {
  if (item == nullptr) {
    throw std::bad_alloc();
  }
  return item;
}

void addItem(cJSON* object, const char* key, cJSON* item) {
  checked(item);
  if (!cJSON_AddItemToObject(object, key, item)) {
    cJSON_Delete(item);
    throw std::bad_alloc();
  }
}

}  // namespace

JsonObject::JsonObject() : object_(checked(cJSON_CreateObject())) {}

JsonObject::~JsonObject() {
  cJSON_Delete(object_);
}

void JsonObject::add(const char* key, const std::string& text) {
  add(key, text.c_str());
}

void JsonObject::add(const char* key, const char* text) {
  addItem(object_, key, cJSON_CreateString(text));
}

void JsonObject::add(const char* key, bool value) {
  addItem(object_, key, cJSON_CreateBool(value ? 1 : 0));
}

void JsonObject::add(const char* key, int64_t number) {
  addItem(object_, key, cJSON_CreateNumber(static_cast<double>(number)));
}

void JsonObject::add(const char* key, uint64_t number) {
  addItem(object_, key, cJSON_CreateNumber(static_cast<double>(number)));
}

void JsonObject::add(const char* key, const JsonObject& item) {
  addItem(object_, key, cJSON_Duplicate(item.object_, 1));
}

void JsonObject::append(const char* key, const JsonObject& item) {
  // The first append finds no item and adds an empty array; later calls find that array by its
  // exact key.
  cJSON* array = cJSON_GetObjectItemCaseSensitive(object_, key);
  if (array == nullptr) {
    array = cJSON_CreateArray();
    // If the array cannot be added, addItem frees it before it throws.
    addItem(object_, key, array);
  }
  cJSON* copy = checked(cJSON_Duplicate(item.object_, 1));
  if (!cJSON_AddItemToArray(array, copy)) {
    cJSON_Delete(copy);
    throw std::bad_alloc();
  }
}

std::string JsonObject::print() const {
  // cJSON allocates the text; the unique_ptr frees it with cJSON_free after the std::string copy
  // is made, and also when that copy throws.
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(object_), cJSON_free);
  if (!text) {
    throw std::bad_alloc();
  }
  return text.get();
}

}  // namespace dmtevbus::cli
