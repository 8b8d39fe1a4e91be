// How a reply becomes the caller's value: a per-request table of parse,
// decode and dispose functions, and the two decoders the requests use.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

namespace dmtevbus {

using ReplyParser = cJSON* (*)(const char* text, uint32_t length);
using ReplyDecoder = int32_t (*)(const cJSON* tree, void* output);
using ReplyDisposer = void (*)(cJSON* tree);

// Filled on the requesting operation's stack; owns nothing. With a null
// value the three functions are not used and may be null.
struct ResponseDecoder {
  int32_t* httpStatus;
  void* value;
  ReplyParser parse;
  ReplyDecoder decode;
  ReplyDisposer dispose;
};

// cJSON_Parse of the NUL-terminated text; the length is not needed.
cJSON* parseReply(const char* text, uint32_t length);
void releaseReply(cJSON* tree);
// A bare number from 0 to 4294967295, truncated toward zero, into a uint32_t.
int32_t decodeUnsigned32(const cJSON* tree, void* output);
// A bare true or false, as 1 or 0, into one byte.
int32_t decodeBoolean(const cJSON* tree, void* output);

}  // namespace dmtevbus
