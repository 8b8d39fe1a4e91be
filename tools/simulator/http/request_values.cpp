/*
 * Reads path segments and request bodies strictly into a number, a flag, a value and a block of
 * words, and throws a TargetError with kBadPath, kBadBody or kCountMismatch for anything else.
 * Each body goes through parseBody, which yields one cJSON tree owned by a JsonPointer. The caller
 * then checks each value with wholeNumberWithin before narrowing it to its integer type.
 */
#include "tools/simulator/http/request_values.h"

#include "tools/simulator/json.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

// The body as exactly one JSON value, white space around it allowed.
JsonPointer parseBody(const std::string& body, const char* expected) {
  JsonPointer root(nullptr, cJSON_Delete);
  // c_str() ends at the first NUL, so a body such as "5" followed by a NUL and junk would parse as
  // 5; such a body is left unparsed and refused.
  if (body.find('\0') == std::string::npos) {
    // With require_null_terminated set to true, anything but white space after the value fails the
    // parse, so "5 6" is refused.
    root.reset(cJSON_ParseWithOpts(body.c_str(), nullptr, true));
  }
  if (root == nullptr) {
    throw TargetError(ErrorCode::kBadBody, std::string("the body is not ") + expected);
  }
  return root;
}

}  // namespace

uint32_t pathNumber(const std::string& text, const char* name) {
  // At most ten digits keeps stoull from overflowing; "4294967296" passes this check but is
  // refused by the range test. Leading zeros are accepted: "007" gives 7. An empty text is refused
  // before stoull, which would throw on it.
  bool digitsOnly = !text.empty() && text.size() <= 10 &&
                    text.find_first_not_of("0123456789") == std::string::npos;
  if (!digitsOnly || std::stoull(text) > 0xFFFFFFFFull) {
    throw TargetError(ErrorCode::kBadPath, std::string(name) + " '" + text +
                                               "' is not a decimal number from 0 to 4294967295");
  }
  return static_cast<uint32_t>(std::stoull(text));
}

bool pathFlag(const std::string& text) {
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  throw TargetError(ErrorCode::kBadPath, "flag '" + text + "' is neither true nor false");
}

uint32_t numberBody(const std::string& body) {
  const char* expected = "one JSON number from 0 to 4294967295";
  JsonPointer root = parseBody(body, expected);
  if (!wholeNumberWithin(root.get(), 0, 4294967295.0)) {
    throw TargetError(ErrorCode::kBadBody, std::string("the body is not ") + expected);
  }
  // The range check has already passed a whole number, so this cast is exact.
  return static_cast<uint32_t>(root->valuedouble);
}

std::vector<int32_t> wordArrayBody(const std::string& body, uint32_t count) {
  const char* expected = "a JSON array of whole numbers from -2147483648 to 2147483647";
  JsonPointer root = parseBody(body, expected);
  if (!cJSON_IsArray(root.get())) {
    throw TargetError(ErrorCode::kBadBody, std::string("the body is not ") + expected);
  }
  std::vector<int32_t> words;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, root.get()) {
    if (!wholeNumberWithin(item, -2147483648.0, 2147483647.0)) {
      // words.size() is the failing item's index, because every earlier item was appended.
      throw TargetError(ErrorCode::kBadBody, "word " + std::to_string(words.size()) +
                                                 " is not a whole number from -2147483648 "
                                                 "to 2147483647");
    }
    words.push_back(static_cast<int32_t>(item->valuedouble));
  }
  // The count is checked only after every item, so a bad word is reported before a mismatch; [1,2]
  // with a count of 3 reports that it holds 2 words but its path says 3.
  if (words.size() != count) {
    throw TargetError(ErrorCode::kCountMismatch, "the block holds " + std::to_string(words.size()) +
                                                     " words but its path says " +
                                                     std::to_string(count));
  }
  return words;
}

}  // namespace dmtevbus::simulator
