// The create flow's failure paths that need a seam: the socket library not
// starting, a base URL too long for the connection, libcurl not starting,
// and a failed create while created.
#include "adapter/create_instance.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/curl_library.h"
#include "client/resource_requests.h"
#include "client/status.h"
#include "client/target_connection.h"
#include "platform/host_lookup.h"
#include "platform/socket_gate.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"

namespace dmtevbus {
namespace {

// The connection under test: each target owns one; the tests use this one.
TargetConnection targetConnection;

using testing::FakeLocator;
using testing::FakeWebServer;
using testing::LocatorAnswer;

uint32_t locatorAddress = 0;  // network order, for the look-up seam
bool lookUpLocator(const char*, uint32_t* addressOut) {
  *addressOut = locatorAddress;
  return true;
}
bool refuseStartUp(platform::SocketCall call) {
  return call != platform::SocketCall::kStartUp;
}
CURLcode failGlobalInit(long) {
  return CURLE_FAILED_INIT;
}
void noGlobalCleanup() {}

class CreateInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ScriptedReply reply;
    reply.body = "5";
    web_.setDefaultReply(reply);
    locator_.answerService("http", LocatorAnswer{FakeLocator::portReply(web_.port())});
  }
  void TearDown() override {
    platform::setSocketCallGate(nullptr);
    platform::setHostLookup(nullptr);
    setCurlLibraryHooks(nullptr);
    closeConnection(targetConnection);
  }
  bool created() {
    uint32_t value = 0;
    int32_t httpStatus = 0;
    return requestGetConfigurationData(targetConnection, 1, 2, false, &value, &httpStatus) !=
           kStatusNotCreated;
  }

  FakeLocator locator_{2};
  FakeWebServer web_{locator_.address()};
};

TEST_F(CreateInstance, SocketLibraryThatDoesNotStartFailsWithoutTraffic) {
  platform::setSocketCallGate(refuseStartUp);
  EXPECT_EQ(createInstance(targetConnection, locator_.address().c_str()), kStatusCreateFailed);
  EXPECT_TRUE(locator_.connections().empty());
  EXPECT_FALSE(created());
}

// A host name long enough that the base URL leaves no room for a request
// path: the query succeeds, the connection refuses to open.
TEST_F(CreateInstance, BaseUrlTooLongForTheConnection) {
  locatorAddress = platform::parseAddressText(locator_.address().c_str());
  platform::setHostLookup(lookUpLocator);
  const std::string longName(960, 'h');
  EXPECT_EQ(createInstance(targetConnection, longName.c_str()), kStatusInvalidValue);
  EXPECT_EQ(locator_.servicesAsked(), std::vector<std::string>{"http"});
  EXPECT_FALSE(created());
}

TEST_F(CreateInstance, LibcurlThatDoesNotStart) {
  const CurlLibraryHooks failing = {failGlobalInit, noGlobalCleanup, curl_easy_init};
  setCurlLibraryHooks(&failing);
  EXPECT_EQ(createInstance(targetConnection, locator_.address().c_str()), kStatusTransferFailed);
  setCurlLibraryHooks(nullptr);
  EXPECT_FALSE(created());
}

// Whatever was created before, a failed create leaves the adapter not
// created.
TEST_F(CreateInstance, FailedCreateWhileCreatedClosesTheConnection) {
  ASSERT_EQ(createInstance(targetConnection, locator_.address().c_str()), 0);
  ASSERT_TRUE(created());
  EXPECT_EQ(createInstance(targetConnection, nullptr), kStatusCreateFailed);
  EXPECT_FALSE(created());

  ASSERT_EQ(createInstance(targetConnection, locator_.address().c_str()), 0);
  ASSERT_TRUE(created());
  locator_.answerService("http", LocatorAnswer{"no port here\r\n"});
  EXPECT_EQ(createInstance(targetConnection, locator_.address().c_str()), kStatusCreateFailed);
  EXPECT_FALSE(created());
}

// The empty host text asks the locator of this machine, and the requests
// must then reach the web server there too, not a URL with no host.
TEST(CreateInstanceOnThisMachine, EmptyHostTextReachesTheLocalWebServer) {
  std::unique_ptr<FakeLocator> local = testing::claimLocalMachineLocator();
  if (!local) {
    GTEST_SKIP() << "127.0.0.1:3580 stays taken";
  }
  FakeWebServer web{"127.0.0.1"};
  testing::ScriptedReply reply;
  reply.body = "42";
  web.setDefaultReply(reply);
  local->setDefaultAnswer({FakeLocator::portReply(web.port())});

  ASSERT_EQ(createInstance(targetConnection, ""), kStatusSuccess);
  uint32_t value = 0;
  int32_t httpStatus = 0;
  EXPECT_EQ(requestGetConfigurationData(targetConnection, 3, 17, true, &value, &httpStatus),
            kStatusSuccess);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(web.requests().size(), 1u);
  closeConnection(targetConnection);
}

}  // namespace
}  // namespace dmtevbus
