// The library as a host sees it: the eight exports against a loopback
// service locator and web server that play the target.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dmTEVBus.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"
#include "tools/sockets/socket.h"

namespace {

using dmtevbus::testing::ClaimedAddress;
using dmtevbus::testing::FakeLocator;
using dmtevbus::testing::FakeWebServer;
using dmtevbus::testing::LocatorAnswer;
using dmtevbus::testing::ScriptedReply;
namespace sockets = dmtevbus::sockets;

constexpr int kAdapterOctet = 2;
const char* const kErrorDocument123 =
    "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -123\n}";
const char* const kErrorDocument0 = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": 0\n}";

// Every request function, called with outputs the test can inspect.
struct Outputs {
  uint32_t value = 0xDEADBEEF;
  uint8_t supported = 0xAA;
};

struct RequestFunction {
  const char* name;
  std::function<int32_t(Outputs&)> call;
};

const RequestFunction kRequestFunctions[] = {
    {"get", [](Outputs& o) { return dmTEVBusGetConfigurationData(3, 17, &o.value, 1); }},
    {"set", [](Outputs&) { return dmTEVBusSetConfigurationData(3, 17, 42, 0); }},
    {"start", [](Outputs&) { return dmTEVBusStartFirmwareDownload(2); }},
    {"write",
     [](Outputs&) {
       const int32_t words[] = {1, -2, 300};
       return dmTEVBusWriteFirmware(2, 3, words);
     }},
    {"stop", [](Outputs&) { return dmTEVBusStopFirmwareDownload(2); }},
    {"supports", [](Outputs& o) { return dmTEVBusSupportsFirmwareDownload(2, &o.supported); }},
};

// A target whose locator names the fake web server's port for http.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    locator_ = std::make_unique<FakeLocator>(kAdapterOctet);
    web_ = std::make_unique<FakeWebServer>(locator_->address());
    LocatorAnswer answer;
    answer.reply = "HTTP/1.0 200 OK\r\n\r\n" + FakeLocator::portReply(web_->port());
    locator_->answerService("http", answer);
  }
  void TearDown() override { dmTEVBusDeleteInstance(); }

  int32_t create() { return dmTEVBusCreateInstance(locator_->address().c_str()); }
  void reply(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    web_->setDefaultReply(r);
  }

  std::unique_ptr<FakeLocator> locator_;
  std::unique_ptr<FakeWebServer> web_;
};

TEST(CreateInstance, NullHostFailsAndLeavesTheAdapterNotCreated) {
  EXPECT_EQ(dmTEVBusCreateInstance(nullptr), DMTEVBUS_CREATE_FAILED);
  uint32_t value = 5;
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(value, 5u);
}

TEST(CreateInstance, NoLocatorFails) {
  ClaimedAddress silent(kAdapterOctet);
  silent.stopListening();
  EXPECT_EQ(dmTEVBusCreateInstance(silent.text().c_str()), DMTEVBUS_CREATE_FAILED);
  EXPECT_EQ(dmTEVBusStartFirmwareDownload(1), DMTEVBUS_NOT_CREATED);
}

TEST_F(Exports, LocatorWithoutAnyPortFails) {
  locator_->answerService("http", LocatorAnswer{"Status=none\r\n"});
  EXPECT_EQ(create(), DMTEVBUS_CREATE_FAILED);
  EXPECT_EQ((std::vector<std::string>{"http", "https"}), locator_->servicesAsked());
  EXPECT_EQ(dmTEVBusStopFirmwareDownload(1), DMTEVBUS_NOT_CREATED);
}

// The base URL carries the host text as passed and the port the locator
// named: requests arrive at that port with that host.
TEST_F(Exports, RequestsGoToTheNamedPortAndHostText) {
  reply(200, "42");
  ASSERT_EQ(create(), 0);
  uint32_t value = 0;
  ASSERT_EQ(dmTEVBusGetConfigurationData(3, 17, &value, 1), 0);
  EXPECT_EQ(value, 42u);
  const auto requests = web_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/kinoVectorTEV/v1/ConfigurationData/3/17/true");
  EXPECT_EQ(requests[0].header("Host").value_or(""),
            locator_->address() + ":" + std::to_string(web_->port()));
  EXPECT_EQ(locator_->servicesAsked(), std::vector<std::string>{"http"});
}

// No http port but an https one: the base URL uses https at that port, so
// the first bytes that arrive there open a TLS handshake.
TEST_F(Exports, HttpsPortWhenHttpHasNone) {
  sockets::Socket listener =
      sockets::Socket::bindStream(locator_->address(), 0, true, sockets::Mode::kBlocking, false);
  ASSERT_TRUE(listener.valid());
  const int httpsPort = listener.localPort();

  locator_->answerService("http", LocatorAnswer{"Port=\r\n"});
  locator_->answerService("https", LocatorAnswer{"Mapping=" + std::to_string(httpsPort) + "\r\n"});
  ASSERT_EQ(create(), 0);
  EXPECT_EQ((std::vector<std::string>{"http", "https"}), locator_->servicesAsked());

  // The host's request runs while this thread reads what reaches the port.
  int first = -1;
  std::thread reader([&] {
    sockets::Polled ready{listener.native(), true, false};
    if (sockets::poll(&ready, 1, 10000) && ready.readable) {
      const sockets::Socket peer = listener.accept(sockets::Mode::kBlocking);
      char byte = 0;
      if (peer.receive(&byte, 1) == 1) {
        first = static_cast<unsigned char>(byte);
      }
    }
  });
  uint8_t supported = 0xAA;
  EXPECT_NE(dmTEVBusSupportsFirmwareDownload(1, &supported), 0);
  reader.join();
  listener.close();
  EXPECT_EQ(first, 0x16) << "a TLS handshake record";
  EXPECT_EQ(supported, 0xAA);
}

TEST_F(Exports, ConnectionRefusedByTheWebServer) {
  // A port that is bound but not listening refuses for certain.
  const sockets::Socket blocker =
      sockets::Socket::bindStream(locator_->address(), 0, false, sockets::Mode::kBlocking, false);
  ASSERT_TRUE(blocker.valid());
  locator_->answerService("http", LocatorAnswer{FakeLocator::portReply(blocker.localPort())});
  ASSERT_EQ(create(), 0);
  uint32_t value = 9;
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 1, &value, 0), DMTEVBUS_CONNECT_FAILED);
  EXPECT_EQ(value, 9u);
}

struct HttpStatusCase {
  int status;
  const char* body;
  bool succeeds;  // otherwise -70229
};

// Every request function judges the HTTP status first: 300 and above fail
// whatever the body holds; below 300 the body decides.
TEST_F(Exports, HttpStatusesAgainstEveryRequestFunction) {
  const HttpStatusCase cases[] = {
      {200, "true", true}, {299, "true", true},           {300, "true", false},
      {404, "42", false},  {404, "true", false},          {404, kErrorDocument123, false},
      {500, "", false},    {500, kErrorDocument0, false},
  };
  ASSERT_EQ(create(), 0);
  for (const auto& c : cases) {
    reply(c.status, c.body);
    for (const auto& function : kRequestFunctions) {
      Outputs outputs;
      const int32_t result = function.call(outputs);
      // "true" is no number: the read alone cannot succeed on it.
      const bool expectSuccess = c.succeeds && std::strcmp(function.name, "get") != 0;
      const int32_t expected = expectSuccess ? 0
                               : c.succeeds  ? DMTEVBUS_INVALID_VALUE
                                             : DMTEVBUS_TARGET_ERROR;
      EXPECT_EQ(result, expected) << function.name << " under " << c.status;
      if (result != 0) {
        EXPECT_EQ(outputs.value, 0xDEADBEEFu) << function.name << " under " << c.status;
        EXPECT_EQ(outputs.supported, 0xAA) << function.name << " under " << c.status;
      }
    }
  }
}

TEST_F(Exports, ErrorDocumentUnderSuccessPassesTheTargetsCode) {
  ASSERT_EQ(create(), 0);
  for (const auto& function : kRequestFunctions) {
    Outputs outputs;
    reply(200, kErrorDocument123);
    EXPECT_EQ(function.call(outputs), -123) << function.name;
    reply(200, kErrorDocument0);
    EXPECT_EQ(function.call(outputs), 0) << function.name;
    EXPECT_EQ(outputs.value, 0xDEADBEEFu) << function.name;
    EXPECT_EQ(outputs.supported, 0xAA) << function.name;
  }
}

TEST_F(Exports, ReadsAndAnswers) {
  ASSERT_EQ(create(), 0);
  uint32_t value = 0;
  reply(200, "42");
  EXPECT_EQ(dmTEVBusGetConfigurationData(3, 17, &value, 1), 0);
  EXPECT_EQ(value, 42u);
  reply(200, "\"42\"");
  EXPECT_EQ(dmTEVBusGetConfigurationData(3, 17, &value, 1), DMTEVBUS_INVALID_VALUE);
  EXPECT_EQ(value, 42u);
  // A null output accepts any reply that is not an error document.
  EXPECT_EQ(dmTEVBusGetConfigurationData(3, 17, nullptr, 1), 0);

  for (const char* answer : {"true", "false"}) {
    reply(200, answer);
    EXPECT_EQ(dmTEVBusStartFirmwareDownload(4), 0) << answer;
    EXPECT_EQ(dmTEVBusStopFirmwareDownload(4), 0) << answer;
    uint8_t supported = 0xAA;
    EXPECT_EQ(dmTEVBusSupportsFirmwareDownload(4, &supported), 0) << answer;
    EXPECT_EQ(supported, std::strcmp(answer, "true") == 0 ? 1 : 0);
  }
  reply(200, "1");
  EXPECT_EQ(dmTEVBusStartFirmwareDownload(4), DMTEVBUS_INVALID_VALUE);
  EXPECT_EQ(dmTEVBusStopFirmwareDownload(4), DMTEVBUS_INVALID_VALUE);
}

TEST_F(Exports, WritesSendTheirBodies) {
  ASSERT_EQ(create(), 0);
  reply(200, "");
  EXPECT_EQ(dmTEVBusSetConfigurationData(0, 4294967295u, 4294967295u, 2), 0);
  EXPECT_EQ(dmTEVBusWriteFirmware(7, 0, nullptr), 0);
  const int32_t words[] = {5, -6};
  EXPECT_EQ(dmTEVBusWriteFirmware(7, 2, words), 0);
  // A block that claims words but has none is refused before sending.
  EXPECT_EQ(dmTEVBusWriteFirmware(7, 2, nullptr), DMTEVBUS_INVALID_VALUE);

  const auto requests = web_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/kinoVectorTEV/v1/ConfigurationData/0/4294967295/true");
  EXPECT_EQ(requests[0].body, "4294967295");
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_FALSE(requests[0].header("Expect").has_value());
  EXPECT_EQ(requests[1].target, "/kinoVectorTEV/v1/firmware/Write/7/0");
  EXPECT_EQ(requests[1].body, "[]");
  EXPECT_EQ(requests[2].target, "/kinoVectorTEV/v1/firmware/Write/7/2");
  EXPECT_EQ(requests[2].body, "[5, -6]");
}

// Not created: before create, after delete, after a failed create. Delete
// always answers 0; create works again after delete.
TEST_F(Exports, LifecycleAndRequestsWhileNotCreated) {
  auto expectNotCreated = [](const char* when) {
    for (const auto& function : kRequestFunctions) {
      Outputs outputs;
      EXPECT_EQ(function.call(outputs), DMTEVBUS_NOT_CREATED) << function.name << " " << when;
      EXPECT_EQ(outputs.value, 0xDEADBEEFu);
      EXPECT_EQ(outputs.supported, 0xAA);
    }
  };
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
  expectNotCreated("before create");
  EXPECT_EQ(dmTEVBusWriteFirmware(1, 4, nullptr), DMTEVBUS_NOT_CREATED);
  reply(200, "7");
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
  expectNotCreated("after delete");
  EXPECT_EQ(web_->requestCount(), 0u);

  ASSERT_EQ(create(), 0);
  uint32_t value = 0;
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), 0);
  EXPECT_EQ(value, 7u);
  // Creating while created opens a fresh connection to the target.
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), 0);
  EXPECT_EQ(web_->requestCount(), 2u);
}

}  // namespace
