/*
 * Gives the POSIX process id that the ready file records.
 */
#include <unistd.h>

#include "tools/simulator/ready_file.h"

namespace dmtevbus::simulator {

long currentProcessId() {
  return static_cast<long>(getpid());
}

}  // namespace dmtevbus::simulator
