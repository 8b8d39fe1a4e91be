// Text for an attached debugger, in the role OutputDebugStringA plays on
// Windows.
#pragma once

namespace dmtevbus::platform {

void writeDebuggerOutput(const char* text);

// Test seam: every text handed to writeDebuggerOutput also goes to the sink;
// nullptr removes it.
void setDebuggerOutputSink(void (*sink)(const char* text));

}  // namespace dmtevbus::platform
