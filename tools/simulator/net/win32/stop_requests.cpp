#include "tools/simulator/net/stop_requests.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace dmtevbus::simulator {

namespace {

// The console's handler runs on a thread of its own; it names the request
// and sets the event that wait() takes it from.
HANDLE requested = nullptr;
std::atomic<const char*> requestName{nullptr};

BOOL WINAPI takeConsoleEvent(DWORD event) {
  const char* name = nullptr;
  switch (event) {
    case CTRL_C_EVENT:
      name = "Ctrl-C";
      break;
    case CTRL_BREAK_EVENT:
      name = "Ctrl-Break";
      break;
    case CTRL_CLOSE_EVENT:
      name = "console close";
      break;
    default:
      // Log-off and shut-down: the system's default.
      return FALSE;
  }
  const char* none = nullptr;
  requestName.compare_exchange_strong(none, name);
  ::SetEvent(requested);
  if (event == CTRL_CLOSE_EVENT) {
    // Returning would end the process at once; blocking lets the servers
    // stop and main return, which ends it (Windows allows a few seconds).
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

StopRequests::StopRequests() {
  requested = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (requested == nullptr || !::SetConsoleCtrlHandler(takeConsoleEvent, TRUE)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot take the console's stop events");
  }
}

std::string StopRequests::wait() {
  ::WaitForSingleObject(requested, INFINITE);
  return requestName.load();
}

}  // namespace dmtevbus::simulator
