/*
 * Defines the constant configuration that sends trace text to the debugger output and lists the
 * header pieces. A header is written by running those pieces in order, each into the room left
 * after the one before.
 */
#include "trace/trace_configuration.h"

#include "platform/debugger_output.h"
#include "trace/header_pieces.h"

namespace nDMTEVBUS120::nQVZERL000 {
namespace {

void outputToDebugger(const char* text) {
  dmtevbus::platform::writeDebuggerOutput(text);
}

// Stops an attached debugger here; nothing in the library calls it.
void breakIntoDebugger() {
  dmtevbus::platform::breakIntoDebugger();
}

}  // namespace

const tTraceConfiguration kTraceConfiguration = {
    outputToDebugger,
    kComponentWidth,
    kLocationNameWidth,
    kLocationNumberWidth,
    {writeOpening, writeComponent, writeSeparator, writeLocationName, writeSeparator,
     writeLocationNumber, writeClosing, nullptr},
    &kTraceConfiguration.headerPieces[0],
    breakIntoDebugger,
};

char* writeTraceHeader(char* buffer, uint32_t capacity, const tTraceLocation& location) {
  char* position = buffer;
  // The loop ends at the empty entry after the seven pieces.
  for (const tHeaderPiece* piece = kTraceConfiguration.headerStart; *piece != nullptr; ++piece) {
    const auto used = static_cast<uint32_t>(position - buffer);
    // Each piece returns its NUL, so the next one writes over it; once the buffer is full, each
    // later piece gets one byte and writes only its NUL.
    position = (*piece)(position, capacity > used ? capacity - used : 0, location);
  }
  return position;
}

}  // namespace nDMTEVBUS120::nQVZERL000
