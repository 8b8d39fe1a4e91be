// Start-up and clean-up of the socket library, in the role WSAStartup
// (version 1.1) and WSACleanup play on Windows. Each answers whether the
// call succeeded; they pair with each other only.
#pragma once

namespace dmtevbus::platform {

bool startSocketLibrary();
bool cleanUpSocketLibrary();

}  // namespace dmtevbus::platform
