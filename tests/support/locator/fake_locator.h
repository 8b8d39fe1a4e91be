// A loopback service locator that plays the target's in tests. It listens at
// port 3580 on a loopback address of its own, records the exact bytes of
// every connection (one per service asked) and answers each as scripted: the
// next queued answer, else the answer for the service asked, else the
// default (close without a reply). One thread serves everything.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sockets/socket.h"
#include "tools/sockets/wake_up.h"

namespace dmtevbus::testing {

constexpr int kLocatorPort = 3580;

// A loopback address whose port 3580 this process holds. Tests run in
// parallel processes, so each family of tests names its own third octet
// (discovery 1, adapter 2, simulator 3, CLI 4, benchmarks 5) and takes the
// first free 127.0.<thirdOctet>.N, N in 1..254, starting from an offset
// derived from the process id. While claimed, no other socket can bind it.
class ClaimedAddress {
 public:
  // Binds and listens; throws std::runtime_error when no address is free.
  explicit ClaimedAddress(int thirdOctet);
  // Claims exactly this address (e.g. "127.0.0.1"); throws when it is taken.
  explicit ClaimedAddress(const std::string& address);
  ~ClaimedAddress();
  ClaimedAddress(const ClaimedAddress&) = delete;
  ClaimedAddress& operator=(const ClaimedAddress&) = delete;

  // The dotted address, e.g. "127.0.1.17".
  const std::string& text() const { return text_; }
  const sockets::Socket& listener() const { return listener_; }

  // Stops listening but keeps the address: connecting to it is then
  // refused, as for a target where nothing listens at port 3580.
  void stopListening();

 private:
  std::string text_;
  sockets::Socket listener_;
};

struct LocatorAnswer {
  // Sent as it is, once the request's blank line has arrived (or at once
  // when waitForRequest is false).
  std::string reply;
  bool waitForRequest = true;
  // Keep the connection open after the reply until the locator stops.
  bool holdOpen = false;
  // Stop listening once this connection is answered: later connections are
  // refused.
  bool refuseLater = false;
};

struct LocatorConnection {
  std::string bytes;    // everything received, exactly
  std::string service;  // the request target after its last "%2F"
};

class FakeLocator {
 public:
  // Claims a free 127.0.<thirdOctet>.N and serves there.
  explicit FakeLocator(int thirdOctet);
  // Serves on exactly this address; throws when it is taken.
  explicit FakeLocator(const std::string& address);
  ~FakeLocator();
  FakeLocator(const FakeLocator&) = delete;
  FakeLocator& operator=(const FakeLocator&) = delete;

  // The claimed address: the host text to ask, and the address a fake web
  // server must listen on for a base URL formed from that host text.
  const std::string& address() const { return claim_.text(); }

  // A reply that names a port the way the locator does: "Port=<port>\r\n".
  static std::string portReply(int port);

  // For the next connection, whatever it asks.
  void queueAnswer(LocatorAnswer answer);
  // For every connection that asks for service ("http" or "https").
  void answerService(const std::string& service, LocatorAnswer answer);
  void setDefaultAnswer(LocatorAnswer answer);
  // Connections made from now on are refused. Throws when the address was
  // lost on the way (Winsock has to bind it anew).
  void refuseConnections();

  std::vector<LocatorConnection> connections() const;
  // The services asked, in the order the connections came.
  std::vector<std::string> servicesAsked() const;

 private:
  struct Open {
    sockets::Socket socket;
    std::size_t record = 0;
    bool answered = false;
    LocatorAnswer answer;
    bool scripted = false;  // answer chosen when the connection came
  };

  void start();
  void serve();
  void accept();
  bool readFrom(Open& open);  // false once the peer closed or failed
  void respond(Open& open);
  void stopListening();

  ClaimedAddress claim_;
  sockets::WakeUp wake_;
  bool listening_ = true;  // touched only by the server thread
  std::atomic<bool> refusing_{false};
  std::atomic<bool> addressLost_{false};

  mutable std::mutex mutex_;
  std::deque<LocatorAnswer> queue_;
  std::map<std::string, LocatorAnswer> byService_;
  LocatorAnswer defaultAnswer_;
  std::vector<LocatorConnection> records_;

  std::vector<Open> open_;  // touched only by the server thread
  std::thread thread_;
};

// A locator on 127.0.0.1 itself, where an empty host text asks. Other test
// processes may hold that address for a moment, so it is tried for up to
// ten seconds; null when it stays taken.
std::unique_ptr<FakeLocator> claimLocalMachineLocator();

}  // namespace dmtevbus::testing
