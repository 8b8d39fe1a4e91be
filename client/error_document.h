// Recognition of the target's error document: a JSON object whose
// "kdx_obj_type" member is "kdx_error". The eight exports know it by its
// first member in the target's own formatting; a target handle by the
// object, in any layout.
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

// A target handle's reading: true for an error document in any JSON layout,
// with *code its "code" member when that is a whole non-zero number within
// int32_t, and kStatusTargetRefused otherwise (none, 0, a fraction, a
// string, null), so that a refusal never reads as success. A text that
// names "kdx_error" but does not parse (or memory ran short) cannot be
// told either way and yields kStatusBadData.
bool readAnyErrorDocument(const char* text, int32_t* code);

}  // namespace dmtevbus
