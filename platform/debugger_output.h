// Text for an attached debugger, in the role OutputDebugStringA plays on
// Windows.
#pragma once

namespace dmtevbus::platform {

void writeDebuggerOutput(const char* text);

// Stops an attached debugger at the caller, in the role DebugBreak plays on
// Windows; without a debugger the process gets the breakpoint trap.
void breakIntoDebugger();

// Test seam: every text handed to writeDebuggerOutput also goes to the sink;
// nullptr removes it.
void setDebuggerOutputSink(void (*sink)(const char* text));

}  // namespace dmtevbus::platform
