// Target handles through the shared library, against loopback fixtures on
// 127.0.16.x: two targets and the default target used from three threads at
// once, a stalled target that delays nobody else and ends in its time
// limit, the busy status, an open against a locator that never answers,
// and what each way of failing to open returns.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dmTEVBus.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"

namespace dmtevbus::testing {
namespace {

// This test family's own loopback addresses.
constexpr int kHandlesOctet = 16;
constexpr int kRounds = 200;

// A locator on an address of its own naming a web server on the same one,
// which answers every request with body.
struct Target {
  explicit Target(const std::string& body)
      : locator(std::make_unique<FakeLocator>(kHandlesOctet)),
        web(std::make_unique<FakeWebServer>(locator->address())) {
    locator->answerService("http", LocatorAnswer{FakeLocator::portReply(web->port())});
    ScriptedReply reply;
    reply.body = body;
    web->setDefaultReply(reply);
  }
  const char* host() const { return locator->address().c_str(); }

  std::unique_ptr<FakeLocator> locator;
  std::unique_ptr<FakeWebServer> web;
};

// Closes the handle at the end of a test, whatever happened.
struct OpenTarget {
  ~OpenTarget() { EXPECT_EQ(dmTEVBusCloseTarget(handle), 0); }
  dmTEVBusTarget* handle = nullptr;
};

// Reads kRounds values and counts those that were not expected.
int countWrongReads(dmTEVBusTarget* target, uint32_t expected) {
  int wrong = 0;
  for (int i = 0; i < kRounds; ++i) {
    uint32_t value = 0;
    if (dmTEVBusTargetGetConfigurationData(target, 1, 2, &value, 1) != 0 || value != expected) {
      ++wrong;
    }
  }
  return wrong;
}

TEST(TargetHandles, TwoTargetsAndTheDefaultTargetOnThreeThreads) {
  Target first("11");
  Target second("22");
  Target byDefault("33");
  OpenTarget a;
  OpenTarget b;
  ASSERT_EQ(dmTEVBusOpenTarget(first.host(), 10000, &a.handle), 0);
  ASSERT_EQ(dmTEVBusOpenTarget(second.host(), 0, &b.handle), 0);
  ASSERT_EQ(dmTEVBusCreateInstance(byDefault.host()), 0);

  std::atomic<int> wrongA{-1};
  std::atomic<int> wrongB{-1};
  std::atomic<int> wrongDefault{-1};
  std::thread threadA([&] { wrongA = countWrongReads(a.handle, 11); });
  std::thread threadB([&] { wrongB = countWrongReads(b.handle, 22); });
  std::thread threadDefault([&] {
    int wrong = 0;
    for (int i = 0; i < kRounds; ++i) {
      uint32_t value = 0;
      if (dmTEVBusGetConfigurationData(1, 2, &value, 1) != 0 || value != 33) {
        ++wrong;
      }
    }
    wrongDefault = wrong;
  });
  threadA.join();
  threadB.join();
  threadDefault.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
  EXPECT_EQ(wrongDefault, 0);
  EXPECT_EQ(first.web->requestCount(), std::size_t{kRounds});
  EXPECT_EQ(second.web->requestCount(), std::size_t{kRounds});
  EXPECT_EQ(byDefault.web->requestCount(), std::size_t{kRounds});
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
}

// Target a holds its reply; while its call waits, target b answers and a
// second call on a is refused at once. a's call then ends in its limit.
TEST(TargetHandles, AStalledTargetDelaysNoOtherAndEndsInItsTimeLimit) {
  Target stalled("1");
  Target answering("2");
  ScriptedReply hold;
  hold.hold = true;
  stalled.web->setDefaultReply(hold);
  OpenTarget a;
  OpenTarget b;
  ASSERT_EQ(dmTEVBusOpenTarget(stalled.host(), 5000, &a.handle), 0);
  ASSERT_EQ(dmTEVBusOpenTarget(answering.host(), 5000, &b.handle), 0);

  std::atomic<bool> stalledReturned{false};
  int32_t stalledStatus = 0;
  uint32_t stalledValue = 99;
  std::thread caller([&] {
    stalledStatus = dmTEVBusTargetGetConfigurationData(a.handle, 1, 2, &stalledValue, 1);
    stalledReturned = true;
  });
  while (stalled.web->requestCount() == 0) {
    std::this_thread::yield();
  }

  uint32_t value = 0;
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(b.handle, 1, 2, &value, 1), 0);
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(stalledReturned) << "the stalled call ended before its 5 s limit";
  // The stalled target is busy: each call is refused and changes nothing.
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(a.handle, 1, 2, &value, 1), DMTEVBUS_TARGET_BUSY);
  EXPECT_EQ(dmTEVBusTargetFlash(a.handle, 0, 0, nullptr, 0, 0, nullptr, nullptr),
            DMTEVBUS_TARGET_BUSY);
  EXPECT_EQ(dmTEVBusSetTargetTimeout(a.handle, 1), DMTEVBUS_TARGET_BUSY);
  EXPECT_EQ(dmTEVBusCloseTarget(a.handle), DMTEVBUS_TARGET_BUSY);
  EXPECT_EQ(stalled.web->requestCount(), 1u);

  caller.join();
  EXPECT_EQ(stalledStatus, DMTEVBUS_TIMED_OUT);
  EXPECT_EQ(stalledValue, 99u);
  EXPECT_EQ(dmTEVBusTargetLastHttpStatus(a.handle), 0);
  EXPECT_STREQ(dmTEVBusStatusName(stalledStatus), "timed-out");
}

// The eight share the default target: a host that breaks their one-thread
// rule meets the busy status instead of two calls inside one connection.
TEST(TargetHandles, TheEightFromTwoThreadsAtOnceMeetTheBusyStatus) {
  Target target("5");
  ScriptedReply hold;
  hold.hold = true;
  target.web->setDefaultReply(hold);
  ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0);
  std::atomic<int32_t> heldStatus{0};
  std::thread caller([&] {
    uint32_t value = 0;
    heldStatus = dmTEVBusGetConfigurationData(1, 2, &value, 1);
  });
  while (target.web->requestCount() == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(dmTEVBusSetConfigurationData(1, 2, 3, 1), DMTEVBUS_TARGET_BUSY);
  EXPECT_EQ(dmTEVBusDeleteInstance(), DMTEVBUS_TARGET_BUSY);
  // The held call ends when the web server goes; the eight have no limit.
  target.web.reset();
  caller.join();
  EXPECT_NE(heldStatus, 0);
  EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
}

// A refusal without an error document stays -70229; its HTTP status is
// kept for the host.
TEST(TargetHandles, LastHttpStatusTellsWhichRefusal) {
  Target target("1");
  OpenTarget handle;
  ASSERT_EQ(dmTEVBusOpenTarget(target.host(), 5000, &handle.handle), 0);
  EXPECT_EQ(dmTEVBusTargetLastHttpStatus(handle.handle), 0);
  ScriptedReply refusal;
  refusal.status = 503;
  target.web->queueReply(refusal);
  EXPECT_EQ(dmTEVBusTargetSetConfigurationData(handle.handle, 1, 2, 3, 0), DMTEVBUS_TARGET_ERROR);
  EXPECT_EQ(dmTEVBusTargetLastHttpStatus(handle.handle), 503);
  EXPECT_EQ(dmTEVBusTargetSetConfigurationData(handle.handle, 1, 2, 3, 0), 0);
  EXPECT_EQ(dmTEVBusTargetLastHttpStatus(handle.handle), 200);
}

// A locator that takes the request and then says nothing: the open ends in
// its own limit, not in the locator's minutes (ctest's TIMEOUT bounds it).
TEST(TargetHandles, OpenAgainstASilentLocatorEndsInItsLimit) {
  FakeLocator locator(kHandlesOctet);
  LocatorAnswer silent;
  silent.holdOpen = true;
  locator.setDefaultAnswer(silent);
  dmTEVBusTarget* handle = reinterpret_cast<dmTEVBusTarget*>(&locator);
  EXPECT_EQ(dmTEVBusOpenTarget(locator.address().c_str(), 300, &handle), DMTEVBUS_TIMED_OUT);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(locator.servicesAsked(), std::vector<std::string>{"http"});
}

TEST(TargetHandles, OpenTellsWhyNoTargetWasOpened) {
  FakeLocator noPort(kHandlesOctet);
  noPort.setDefaultAnswer(LocatorAnswer{"HTTP/1.0 404 Not Found\r\n\r\n"});
  FakeLocator refusing(kHandlesOctet);
  refusing.refuseConnections();
  struct Case {
    std::string host;
    int32_t status;
  } cases[] = {
      {noPort.address(), DMTEVBUS_NO_WEB_SERVER},
      {refusing.address(), DMTEVBUS_NO_LOCATOR},
      {noPort.address() + " ", DMTEVBUS_BAD_HOST_TEXT},
      {"::1", DMTEVBUS_IPV6_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    dmTEVBusTarget* handle = nullptr;
    EXPECT_EQ(dmTEVBusOpenTarget(c.host.c_str(), 2000, &handle), c.status);
    EXPECT_EQ(handle, nullptr);
  }
  // Both services were asked of the locator that named no port, once each.
  EXPECT_EQ(noPort.servicesAsked(), (std::vector<std::string>{"http", "https"}));
  dmTEVBusTarget* handle = nullptr;
  EXPECT_EQ(dmTEVBusOpenTarget(nullptr, 0, &handle), DMTEVBUS_BAD_HOST_TEXT);
  EXPECT_EQ(dmTEVBusOpenTarget(noPort.address().c_str(), 0, nullptr), DMTEVBUS_NOT_CREATED);
}

TEST(TargetHandles, ANullTargetIsNotCreated) {
  uint32_t value = 7;
  uint8_t supported = 7;
  const int32_t words[] = {1};
  EXPECT_EQ(dmTEVBusTargetGetConfigurationData(nullptr, 1, 2, &value, 1), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetSetConfigurationData(nullptr, 1, 2, 3, 1), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetSupportsFirmwareDownload(nullptr, 1, &supported), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetStartFirmwareDownload(nullptr, 1), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetWriteFirmware(nullptr, 1, 1, words), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetStopFirmwareDownload(nullptr, 1), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetFlash(nullptr, 1, 1, words, 0, 0, nullptr, nullptr),
            DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusSetTargetTimeout(nullptr, 5), DMTEVBUS_NOT_CREATED);
  EXPECT_EQ(dmTEVBusTargetLastHttpStatus(nullptr), 0);
  EXPECT_EQ(dmTEVBusCloseTarget(nullptr), 0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(supported, 7);
}

}  // namespace
}  // namespace dmtevbus::testing
