/*
 * Sends text to the attached debugger and also to at most one sink a caller installs; the sink
 * pointer is atomic, so installing a new one can race writers without tearing.
 */
#include "platform/debugger_output.h"

#include <windows.h>

#include <atomic>

namespace dmtevbus::platform {
namespace {

std::atomic<void (*)(const char*)> outputSink{nullptr};

}  // namespace

void writeDebuggerOutput(const char* text) {
  OutputDebugStringA(text);
  // Loaded once, so the null check and the call always use the same sink even if another thread
  // replaces it in between.
  void (*sink)(const char*) = outputSink.load();
  if (sink != nullptr) {
    sink(text);
  }
}

void breakIntoDebugger() {
  DebugBreak();
}

void setDebuggerOutputSink(void (*sink)(const char* text)) {
  outputSink.store(sink);
}

}  // namespace dmtevbus::platform
