// The constant trace configuration: the output routine, the widths of the
// trace-line header and the pieces that write it.
#pragma once

#include <cstdint>

namespace nDMTEVBUS120::nQVZERL000 {

// The place a trace line reports itself from.
struct tTraceLocation {
  const char* name;
  int32_t number;  // zero or positive
};

// Writes one piece of a header at position, never more than capacity bytes
// (NUL included); returns the position of the NUL it wrote.
using tHeaderPiece = char* (*)(char* position, uint32_t capacity, const tTraceLocation& location);

constexpr int kHeaderPieceCount = 7;
// Field widths of the header, in characters: the component right-aligned
// and filled with blanks, the location name likewise, the location number
// filled with zeros.
constexpr uint32_t kComponentWidth = 10;
constexpr uint32_t kLocationNameWidth = 32;
constexpr uint32_t kLocationNumberWidth = 4;

struct tTraceConfiguration {
  void (*output)(const char* text);
  uint32_t componentWidth;
  uint32_t locationNameWidth;
  uint32_t locationNumberWidth;
  tHeaderPiece headerPieces[kHeaderPieceCount + 1];  // ends with an empty entry
  const tHeaderPiece* headerStart;
  void (*breakHook)();
};

extern const tTraceConfiguration kTraceConfiguration;

// Applies the header pieces in order into buffer; returns the final NUL.
char* writeTraceHeader(char* buffer, uint32_t capacity, const tTraceLocation& location);

}  // namespace nDMTEVBUS120::nQVZERL000
