// Arbitrary locator replies, read by the real query over a loopback TCP
// connection: the port found must be the one the reply-line rules give.
// A thread plays the locator at 127.0.6.x:3580 and sends each input as its
// whole reply, then closes.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/service_locator.h"
#include "discovery/winsock_users.h"
#include "tests/support/locator/fake_locator.h"
#include "tools/sockets/socket.h"

using namespace dmtevbus;

namespace {

constexpr int kOctet = 6;
constexpr char kHttpPath[] = "/Qovant/Web Servers/QV System Web Server/http";

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The rules, written out independently: lines end at LF, CR is dropped, a
// line that reaches 1023 kept characters ends the reading, and so does the
// end of the reply; a line is a C string (it ends at a zero byte); the
// first line beginning with "Mapping=" or "Port=" gives atoi of the rest,
// cut to 16 bits.
uint16_t expectedPort(const std::string& reply) {
  std::string line;
  for (const char byte : reply) {
    if (byte == '\r') {
      continue;
    }
    if (byte != '\n') {
      line.push_back(byte);
      if (line.size() >= static_cast<std::size_t>(kReplyLineSize - 1)) {
        return 0;
      }
      continue;
    }
    const std::string text(line.c_str());
    line.clear();
    std::size_t at;
    if (text.rfind("Mapping=", 0) == 0) {
      at = 8;
    } else if (text.rfind("Port=", 0) == 0) {
      at = 5;
    } else {
      continue;
    }
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
      ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
      negative = text[at] == '-';
      ++at;
    }
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = (value * 10 + static_cast<uint32_t>(text[at] - '0')) & 0xFFFF;
      ++at;
    }
    return static_cast<uint16_t>(negative ? (0x10000 - value) & 0xFFFF : value);
  }
  return 0;
}

// Plays the locator: for each connection, waits for the request's blank
// line, sends the current reply, closes its sending side and waits for
// the client to close.
class Locator {
 public:
  Locator() : claim_(kOctet), thread_([this] { serve(); }) {}

  const char* host() const { return claim_.text().c_str(); }

  void setReply(std::string reply) {
    std::lock_guard<std::mutex> hold(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void serve() {
    for (;;) {
      const sockets::Socket peer = claim_.listener().accept(sockets::Mode::kBlocking);
      if (!peer.valid()) {
        continue;
      }
      std::string request;
      char chunk[256];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const long got = peer.receive(chunk, sizeof chunk);
        if (got <= 0) {
          break;
        }
        request.append(chunk, static_cast<std::size_t>(got));
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        reply = reply_;
      }
      peer.sendAll(reply);
      peer.shutdownSending();
      while (peer.receive(chunk, sizeof chunk) > 0) {
      }
    }
  }

  testing::ClaimedAddress claim_;
  std::mutex mutex_;
  std::string reply_;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) {
    return 0;
  }
  // Lives for the whole run, as the thread serving it does.
  static Locator* const locator = new Locator;
  static const bool acquired = WinsockUsers::acquire();
  check(acquired);

  const std::string reply(reinterpret_cast<const char*>(data), size);
  locator->setReply(reply);
  bool sent = false;
  const uint16_t port = queryServicePort(locator->host(), kHttpPath, &sent);
  check(sent);
  check(port == expectedPort(reply));
  return 0;
}
