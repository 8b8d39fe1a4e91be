// The control server acts only for its own clients: a request that names
// another host (a rebinding page), comes from another origin, carries a
// body that is not JSON (what a page elsewhere can send without asking) or
// lacks the token is refused and changes nothing, and the simulator's own
// clients go on working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/simulator/simulator_process.h"
#include "tests/tools/simulator/controlled_simulator.h"
#include "tests/tools/simulator/raw_connection.h"

namespace dmtevbus::simulator::test {
namespace {

// Each test gets a loopback address of its own, so the two tests' simulators do not share one.
const std::string kRulesAddress = "127.0.3.52";
const std::string kTokenAddress = "127.0.3.53";

// This fault matches stop requests and answers them with a bare 503. The first test installs it as
// known state. It is also the body of the fault-creating requests, so a post that got through
// would add a second fault and change state().
const std::string kFault =
    R"({"match":{"kind":"stop"},"behaviour":{"type":"status","status":503}})";

class ControlSafety : public ControlledSimulator {
 protected:
  // The status of one request sent as these bytes: its request line, then
  // the headers (a line each, without Connection), then the body.
  int status(const std::string& requestLine, const std::vector<std::string>& headers,
             const std::string& body = "") {
    // The request is built by hand so that a case controls every header byte: no Host, two Host
    // lines, or any Content-Type.
    std::string request = requestLine + " HTTP/1.1\r\n";
    for (const std::string& header : headers) {
      request += header + "\r\n";
    }
    // Content-Length is added only for a non-empty body. A case that wants an explicit zero
    // length, such as the empty DELETE, passes that header itself.
    if (!body.empty()) {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    // Connection: close makes the server end the connection after its reply, so readToEnd returns
    // once the whole reply is in.
    request += "Connection: close\r\n\r\n" + body;
    RawConnection connection(address_, simulator_->controlPort());
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning int. A failed
    // connection still ends in status 0, which fails the caller's comparison.
    EXPECT_TRUE(connection.connected());
    connection.send(request);
    const std::string reply = connection.readToEnd();
    // The status is the three characters after "HTTP/1.1 ": for "HTTP/1.1 421 ...", substr(9, 3)
    // is "421". Any reply without that prefix, including an empty one, gives 0.
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
  }

  std::string own() const { return address_ + ":" + std::to_string(simulator_->controlPort()); }

  // What a refused request must not change.
  std::string state() const {
    // The fault list and the values are joined, so one comparison catches a reset, a fault delete,
    // a fault post or a value write that got through.
    return control_->get("/api/faults").body + control_->get("/api/values").body;
  }

  // Holds the token file written by the token test.
  dmtevbus::testing::TemporaryDirectory scratch_;
};

TEST_F(ControlSafety, RequestsFromElsewhereAreRefusedAndChangeNothing) {
  // start's ASSERTs return only from start, so this wrapper stops the test when the simulator did
  // not come up.
  ASSERT_NO_FATAL_FAILURE(start(kRulesAddress));
  // A fault and a value are stored first, so a reset or delete that slipped through shows in
  // state().
  ASSERT_EQ(control_->addFault(kFault), 1u);
  ASSERT_EQ(control_->put("/api/values/3/17/false", "42").status, 200);
  const std::string before = state();
  const std::string host = "Host: " + own();
  const std::string json = "Content-Type: application/json";

  struct Case {
    const char* what;
    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;
    int status;
  };
  // Expected refusals: 421 when Host is missing, doubled, or a name that is neither loopback nor
  // the server's own, even with its port and even for GET /. 403 for any Origin but the server's
  // own, including another local port and "null". 415 for a body typed as text, a form or
  // multipart, or not typed at all.
  const Case cases[] = {
      {"a rebinding page's name", "POST /api/reset", {"Host: evil.example:80"}, "", 421},
      {"another name with the port",
       "POST /api/reset",
       {"Host: evil.example:" + own().substr(own().find(':') + 1)},
       "",
       421},
      {"no host", "POST /api/reset", {}, "", 421},
      {"two hosts", "POST /api/reset", {host, "Host: evil.example"}, "", 421},
      {"a name, for the page", "GET /", {"Host: evil.example"}, "", 421},
      {"another origin", "POST /api/reset", {host, "Origin: http://evil.example"}, "", 403},
      {"a local page's origin",
       "DELETE /api/faults",
       {host, "Origin: http://127.0.0.1:8000"},
       "",
       403},
      {"an opaque origin", "POST /api/faults", {host, "Origin: null", json}, kFault, 403},
      {"a text body", "POST /api/faults", {host, "Content-Type: text/plain"}, kFault, 415},
      {"a form",
       "PUT /api/values/3/17/false",
       {host, "Content-Type: application/x-www-form-urlencoded"},
       "1",
       415},
      {"a multipart form",
       "POST /api/faults",
       {host, "Content-Type: multipart/form-data; boundary=x"},
       kFault,
       415},
      {"a body without a type", "PUT /api/values/3/17/false", {host}, "1", 415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status(c.requestLine, c.headers, c.body), c.status);
  }
  // The accepted cases below change values and add a fault, so this comparison must come before
  // them.
  EXPECT_EQ(state(), before);

  // The simulator's own clients: by its address, a loopback name, its own
  // page's origin, JSON with a charset.
  const Case accepted[] = {
      {"its address", "GET /api/values", {host}, "", 200},
      {"localhost on a forwarded port", "GET /api/values", {"Host: localhost:8080"}, "", 200},
      {"another loopback address", "GET /api/values", {"Host: 127.0.0.1"}, "", 200},
      {"IPv6 loopback",
       "GET /api/values",
       {"Host: [::1]:" + std::to_string(simulator_->controlPort())},
       "",
       200},
      {"its own page", "GET /", {host}, "", 200},
      {"its own page's call",
       "PUT /api/values/3/17/false",
       {host, "Origin: http://" + own(), json},
       "7",
       200},
      {"JSON with a charset",
       "POST /api/faults",
       {host, "Content-Type: application/json; charset=utf-8"},
       kFault,
       201},
      {"an empty body without a type",
       "DELETE /api/requests",
       {host, "Content-Length: 0"},
       "",
       204},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status(c.requestLine, c.headers, c.body), c.status);
  }
}

TEST_F(ControlSafety, ATokenIsRequiredOnEveryCallButNotForThePage) {
  const std::string token = "s3cret-token";
  // The file holds the token plus a newline, yet "Bearer s3cret-token" is accepted below, so the
  // newline is not part of the compared token.
  dmtevbus::testing::writeFile(scratch_.file("token"), token + "\n");
  ASSERT_NO_FATAL_FAILURE(start(kTokenAddress, {"--control-token-file", scratch_.file("token")}));
  const std::string host = "Host: " + own();
  const std::string bearer = "Authorization: Bearer " + token;

  struct Case {
    const char* what;
    std::string requestLine;
    std::vector<std::string> headers;
    int status;
  };
  // Only one exact "Bearer" header with the whole token passes. A changed last letter, a prefix,
  // an extension, the Basic scheme or the header sent twice each get 401. The page and its script
  // need no token, and a valid token does not lift the Host check (421).
  const Case cases[] = {
      {"no token", "GET /api/values", {host}, 401},
      {"no token, a change", "POST /api/reset", {host}, 401},
      {"a wrong token", "GET /api/values", {host, "Authorization: Bearer s3cret-tokeN"}, 401},
      {"a prefix of it", "GET /api/values", {host, "Authorization: Bearer s3cret"}, 401},
      {"more than it", "GET /api/values", {host, bearer + "x"}, 401},
      {"another scheme", "GET /api/values", {host, "Authorization: Basic " + token}, 401},
      {"two tokens", "GET /api/values", {host, bearer, bearer}, 401},
      {"the token", "GET /api/values", {host, bearer}, 200},
      {"the page needs none", "GET /", {host}, 200},
      {"nor its script", "GET /page.js", {host}, 200},
      {"the token does not open another host",
       "GET /api/values",
       {"Host: evil.example", bearer},
       421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status(c.requestLine, c.headers), c.status);
  }
  // The refusal says what is wanted; the control client here sends none.
  ControlReply refused = control_->get("/api/faults");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(textAt(refused.json().get(), "error"),
            "the control API needs the token: Authorization: Bearer TOKEN");
}

}  // namespace
}  // namespace dmtevbus::simulator::test
