// Terminal and Ctrl-C on Windows: the console must be switched to control
// sequences before the bar can use them, and Ctrl-C reaches a console
// control handler, which Windows runs on a thread of its own.
#include "tools/cli/terminal.h"

#include <io.h>
#include <windows.h>

#include <mutex>
#include <utility>

namespace dmtevbus::cli {

namespace {

std::mutex handlerMutex;
std::function<void()> interruptCallback;

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  // Held while the callback runs: removing the handler does not wait for one
  // already running, so the destructor waits here instead, and the callback
  // ends the process before the destructor could go on.
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (!interruptCallback) {
    return FALSE;
  }
  interruptCallback();
  return TRUE;
}

}  // namespace

bool prepareTerminal(std::FILE* stream) {
  auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode fails for files, pipes and the NUL device, which _isatty
  // would count as terminals.
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    return false;
  }
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

struct InterruptHandler::State {};

InterruptHandler::InterruptHandler(std::function<void()> onInterrupt) : state_(nullptr) {
  {
    std::lock_guard<std::mutex> lock(handlerMutex);
    interruptCallback = std::move(onInterrupt);
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptHandler::~InterruptHandler() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  // Waits for a handler that is running the callback.
  std::lock_guard<std::mutex> lock(handlerMutex);
  interruptCallback = nullptr;
}

}  // namespace dmtevbus::cli
