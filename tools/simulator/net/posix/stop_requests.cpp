#include "tools/simulator/net/stop_requests.h"

#include <pthread.h>
#include <signal.h>

namespace dmtevbus::simulator {

namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

StopRequests::StopRequests() {
  // Every thread started from here on inherits the mask, so the signals
  // reach only the sigwait below.
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A log reader that went away must not end the simulator.
  signal(SIGPIPE, SIG_IGN);
}

std::string StopRequests::wait() {
  sigset_t signals = stopSignals();
  int signalNumber = 0;
  while (sigwait(&signals, &signalNumber) != 0) {
  }
  return signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace dmtevbus::simulator
