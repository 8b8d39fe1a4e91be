// A target for the hardening tests: a fake service locator on a loopback
// address of its own (127.0.6.x) that names the port of a fake web server
// listening on the same address.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"

namespace dmtevbus::testing {

constexpr int kHardeningOctet = 6;

class HardeningTarget {
 public:
  HardeningTarget()
      : locator_(std::make_unique<FakeLocator>(kHardeningOctet)),
        web_(std::make_unique<FakeWebServer>(locator_->address())) {
    locator_->answerService("http", LocatorAnswer{FakeLocator::portReply(web_->port())});
  }

  const char* host() const { return locator_->address().c_str(); }
  FakeLocator& locator() { return *locator_; }
  FakeWebServer& web() { return *web_; }

  void answer(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    web_->setDefaultReply(reply);
  }
  void queue(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    web_->queueReply(reply);
  }
  void queueRaw(std::string bytes) {
    ScriptedReply reply;
    reply.raw = std::move(bytes);
    reply.closeAfter = true;
    web_->queueReply(reply);
  }

 private:
  std::unique_ptr<FakeLocator> locator_;
  std::unique_ptr<FakeWebServer> web_;
};

}  // namespace dmtevbus::testing
