// A simulator with its control server, for the tests that drive it through
// the control API, and a plain client of its web server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/simulator/control_client.h"
#include "tests/support/simulator/simulator_process.h"

namespace dmtevbus::simulator::test {

using dmtevbus::testing::ControlClient;
using dmtevbus::testing::ControlReply;
using dmtevbus::testing::JsonDocument;
using dmtevbus::testing::numberAt;
using dmtevbus::testing::textAt;

class ControlledSimulator : public ::testing::Test {
 protected:
  // Starts it on the address, with two slots kept in firmware_ and the
  // extra arguments.
  void start(const std::string& address, std::vector<std::string> extra = {});
  // What a client of the web server sees of one request under
  // /kinoVectorTEV/v1/, on a connection of its own: "STATUS BODY", or
  // "no reply".
  std::string web(const std::string& method, const std::string& path, const std::string& body = "");

  dmtevbus::testing::TemporaryDirectory firmware_;
  std::string address_;
  std::unique_ptr<dmtevbus::testing::SimulatorProcess> simulator_;
  std::unique_ptr<ControlClient> control_;
};

}  // namespace dmtevbus::simulator::test
