/*
 * Launches a simulator child process for a test fixture and connects the helpers the tests use to
 * reach it. start builds the command line, launches the process, checks that it came up with a
 * control port and only then creates the control client. web sends one request to the web server
 * through a fresh httplib client. start must run before web or any use of control_, because both
 * read address_ and simulator_, which start sets.
 */
#include "tests/tools/simulator/controlled_simulator.h"

#include <httplib.h>

namespace dmtevbus::simulator::test {

void ControlledSimulator::start(const std::string& address, std::vector<std::string> extra) {
  address_ = address;
  // Control port 0 lets the simulator choose a free port, which is read back through
  // controlPort(). The extra arguments follow the fixed ones.
  std::vector<std::string> arguments{"--address", address, "--control-port", "0",
                                     "--slots",   "2",     "--firmware-dir", firmware_.path()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  simulator_ = std::make_unique<dmtevbus::testing::SimulatorProcess>(arguments);
  // On failure the process output is printed. The ASSERT returns only from start, so callers wrap
  // start in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(simulator_->started()) << simulator_->output();
  ASSERT_NE(simulator_->controlPort(), 0) << simulator_->output();
  // The client can be made only once the chosen control port is known.
  control_ = std::make_unique<ControlClient>(address, simulator_->controlPort());
}

std::string ControlledSimulator::web(const std::string& method, const std::string& path,
                                     const std::string& body) {
  httplib::Client client(address_, simulator_->webPort());
  const std::string full = "/kinoVectorTEV/v1/" + path;
  // Any method other than GET is sent as PUT with a JSON body type.
  auto result = method == "GET" ? client.Get(full.c_str())
                                : client.Put(full.c_str(), body, "application/json");
  // The status and body are joined by a space, so an empty 200 reply reads "200 ".
  return result ? std::to_string(result->status) + " " + result->body : "no reply";
}

}  // namespace dmtevbus::simulator::test
