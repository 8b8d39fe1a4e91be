// Requests from outside to stop the simulator: SIGINT and SIGTERM here
// (posix/stop_requests.cpp); a Windows file with the same names takes the
// console's Ctrl-C and close events instead.
#pragma once

#include <string>

namespace dmtevbus::simulator {

class StopRequests {
 public:
  // Must come before any other thread starts: from then on, only wait()
  // takes the requests, so that the servers are stopped from one place
  // and never in the middle of a system call of theirs.
  StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Waits for the next request and names it for the log, e.g. "SIGTERM".
  std::string wait();
};

}  // namespace dmtevbus::simulator
