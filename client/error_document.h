// Recognition of the target's error document: a JSON object whose first
// member, in the target's own formatting, tags it as "kdx_error".
#pragma once

#include <cstdint>

namespace dmtevbus {

// The target's formatting of the tag member, byte for byte: a brace, a line
// feed, three blanks, the key, a colon, one blank and the value.
constexpr char kErrorDocumentMarker[] = "{\n   \"kdx_obj_type\": \"kdx_error\"";

// True, with the target's code stored, when text is an error document. The
// code is the "code" member truncated toward zero and clamped to int32_t
// (true counts as 1, other kinds as 0); a document without one yields
// kStatusTargetError, so that a refusal never reads as success.
bool readErrorDocument(const char* text, int32_t* code);

}  // namespace dmtevbus
