#include "platform/debugger_output.h"

#include <csignal>

namespace dmtevbus::platform {
namespace {

void (*outputSink)(const char*) = nullptr;

}  // namespace

// Linux has no system-wide debugger message channel: the text goes nowhere
// unless a test installs a sink. A debugger sees it by breaking here.
void writeDebuggerOutput(const char* text) {
  if (outputSink != nullptr) {
    outputSink(text);
  }
}

void breakIntoDebugger() {
  std::raise(SIGTRAP);
}

void setDebuggerOutputSink(void (*sink)(const char* text)) {
  outputSink = sink;
}

}  // namespace dmtevbus::platform
