// The control server's guard asked directly, for what loopback cannot
// show: a server on every address, and the Host texts a page elsewhere
// may send. No network is used.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "tools/simulator/control/control_guard.h"

namespace dmtevbus::simulator::test {
namespace {

// The status the guard refuses a GET of the page with, 0 when it lets it
// through.
int refusalOf(const std::string& host, const ControlAccess& access) {
  httplib::Request req;
  req.method = "GET";
  req.path = "/";
  req.set_header("Host", host);
  const auto refusal = controlRefusal(req, access);
  return refusal ? refusal->status : 0;
}

TEST(ControlGuard, OnlyItsOwnAddressOrALoopbackNameIsTakenAsTheHost) {
  const ControlAccess everywhere{"0.0.0.0", 5000, ""};
  const ControlAccess loopback{"127.0.3.1", 5000, ""};
  struct Case {
    const char* what;
    const ControlAccess& access;
    std::string host;
    int status;
  };
  const Case cases[] = {
      // On every address it answers to each of them, at its own port.
      {"every address, a dotted host with its port", everywhere, "192.0.2.7:5000", 0},
      {"every address, its own text", everywhere, "0.0.0.0:5000", 0},
      {"every address, a dotted host with another port", everywhere, "192.0.2.7:5001", 421},
      {"every address, a dotted host without a port", everywhere, "192.0.2.7", 421},
      // A name that resolves here is what a rebinding page sends.
      {"every address, a name with its port", everywhere, "example.test:5000", 421},
      {"every address, localhost with a final dot", everywhere, "localhost.:5000", 421},
      {"every address, IPv6 loopback with a port", everywhere, "[::1]:5000", 0},
      {"every address, IPv6 loopback", everywhere, "[::1]", 0},
      {"every address, localhost", everywhere, "LocalHost:5000", 0},
      // On one address, another dotted address is not it.
      {"one address, another dotted host", loopback, "192.0.2.7:5000", 421},
      {"one address, itself", loopback, "127.0.3.1:5000", 0},
      // A port forward may change the port of a loopback name.
      {"one address, loopback at another port", loopback, "127.0.0.1:8080", 0},
      {"one address, localhost with a final dot", loopback, "localhost.", 421},
      {"one address, a port that is no number", loopback, "127.0.3.1:50x0", 421},
      {"one address, no host", loopback, "", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusalOf(c.host, c.access), c.status) << c.host;
  }
}

// HTTP's authentication schemes are case-insensitive; the token is not.
TEST(ControlGuard, TheTokenIsTakenWithTheBearerSchemeInAnyCase) {
  const ControlAccess access{"127.0.3.1", 5000, "s3cret"};
  struct Case {
    const char* authorization;
    int status;
  };
  const Case cases[] = {
      {"Bearer s3cret", 0},    {"bearer s3cret", 0},   {"BEARER s3cret", 0},
      {"Bearer   s3cret", 0},  {"Bearer S3CRET", 401}, {"Bearer s3cre", 401},
      {"Bearer s3cret ", 401}, {"Bearers3cret", 401},  {"Basic s3cret", 401},
      {"Bearer", 401},         {"s3cret", 401},        {"", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    httplib::Request req;
    req.method = "GET";
    req.path = "/api/values";
    req.set_header("Host", "127.0.3.1:5000");
    req.set_header("Authorization", c.authorization);
    const auto refusal = controlRefusal(req, access);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status);
  }
}

TEST(ControlGuard, AControlServerOpenToOtherMachinesIsWarnedOf) {
  EXPECT_EQ(openControlWarning("127.0.3.1", 5000, false), "");
  EXPECT_EQ(openControlWarning("192.0.2.7", 5000, true), "");
  EXPECT_EQ(openControlWarning("0.0.0.0", 5000, true), "");
  const std::string one = openControlWarning("192.0.2.7", 5000, false);
  EXPECT_EQ(one.rfind("warning: the control API on 192.0.2.7:5000 has no token: every machine "
                      "that can reach 192.0.2.7 can",
                      0),
            0u)
      << one;
  const std::string every = openControlWarning("0.0.0.0", 5000, false);
  EXPECT_NE(every.find("every machine that can reach this machine can"), std::string::npos)
      << every;
  EXPECT_NE(every.find("--control-token-file"), std::string::npos) << every;
}

}  // namespace
}  // namespace dmtevbus::simulator::test
