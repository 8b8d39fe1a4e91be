#include "tools/simulator/locator/service_locator.h"

#include <chrono>

#include "tools/simulator/faults/behaviours.h"
#include "tools/simulator/http/exchange.h"
#include "tools/simulator/net/connection_threads.h"

namespace dmtevbus::simulator {

namespace {

// A client that has not finished its request by then is dropped, so that a
// silent one holds its thread only this long.
constexpr int kRequestTimeoutMs = 5000;
// A request line with its blank line is far shorter than this.
constexpr size_t kLongestRequest = 4096;

using Clock = std::chrono::steady_clock;

enum class Arrival { kRequest, kTimedOut, kClosed, kStopped };

// Reads up to the blank line that ends an HTTP/1.0 request, so that nothing
// the client sent is left unread when the connection closes.
Arrival readRequest(const sockets::Socket& connection, const Shutdown& shutdown,
                    Clock::time_point deadline, std::string& request) {
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.find("\n\n") == std::string::npos) {
    if (request.size() >= kLongestRequest) {
      break;
    }
    char buffer[1024];
    long count = connection.receive(buffer, sizeof buffer);
    if (count > 0) {
      request.append(buffer, static_cast<size_t>(count));
      continue;
    }
    if (count == 0 || count == sockets::kSocketFailed) {
      // Closed early: what arrived, if anything, is answered.
      return request.empty() ? Arrival::kClosed : Arrival::kRequest;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Arrival::kTimedOut;
    }
    sockets::Ready ready =
        connection.waitReadable(shutdown.wakeUp(), static_cast<int>(left.count()));
    if (ready == sockets::Ready::kWoken || ready == sockets::Ready::kFailed) {
      return Arrival::kStopped;
    }
  }
  return Arrival::kRequest;
}

// Answers nothing until the time, the client's close or the stop; what the
// client sends meanwhile is dropped.
void keepSilent(const sockets::Socket& connection, const Shutdown& shutdown,
                Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      return;
    }
    sockets::Ready ready =
        connection.waitReadable(shutdown.wakeUp(), static_cast<int>(left.count()));
    if (ready == sockets::Ready::kWoken || ready == sockets::Ready::kFailed) {
      return;
    }
    if (ready == sockets::Ready::kReady) {
      char buffer[1024];
      long count = connection.receive(buffer, sizeof buffer);
      if (count == 0 || count == sockets::kSocketFailed) {
        return;  // the client gave up
      }
    }
  }
}

// Sends everything within the request's deadline; a client that went away
// or stopped reading is told nothing more.
void sendAll(const sockets::Socket& connection, const std::string& bytes, const Shutdown& shutdown,
             std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    long count = connection.send(bytes.data() + sent, bytes.size() - sent);
    if (count >= 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (count != sockets::kWouldBlock || left.count() <= 0 ||
        connection.waitWritable(shutdown.wakeUp(), static_cast<int>(left.count())) !=
            sockets::Ready::kReady) {
      return;
    }
  }
}

}  // namespace

ServiceLocator::ServiceLocator(const std::string& address, Simulation& simulation)
    : simulation_(simulation), listener_(sockets::Socket::listenOn(address, kServiceLocatorPort)) {}

void ServiceLocator::serve(const ServicePorts& ports) {
  ports_ = ports;
  // A query comes from the library on one host, so one address may use
  // them all. A client with no room is closed on at once: it asks again.
  bool served = serveConnections(
      listener_, ConnectionLimits{kMostConnections, kMostConnections}, simulation_.shutdown,
      [this](ServedConnection& connection) { answer(connection); }, [](const sockets::Socket&) {},
      simulation_.log, "locator");
  if (!served) {
    simulation_.log.event("the locator stopped: waiting for connections failed");
  }
}

void ServiceLocator::answer(ServedConnection& served) {
  const sockets::Socket& connection = served.socket();
  const std::string& peer = served.peerAddress();
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + std::chrono::milliseconds(kRequestTimeoutMs);
  RequestRecord record;
  record.time = timestamp();
  record.server = "locator";
  record.method = "GET";
  std::optional<Fault> fault = simulation_.faults.fire(RequestKind::kLocator, 0, 0);
  record.fault = fault ? fault->id : 0;
  const LocatorPlan plan = planLocatorExchange(fault, ports_);
  auto finish = [&](const std::string& what, int status) {
    simulation_.log.request("locator " + peer + " " + what +
                            (fault ? " (fault " + std::to_string(fault->id) + ")" : ""));
    record.status = status;
    record.ms = millisecondsSince(started);
    simulation_.requests.add(std::move(record));
  };

  if (plan.refuse) {
    served.close();
    finish("refused", 0);
    return;
  }
  std::string request;
  switch (readRequest(connection, simulation_.shutdown, deadline, request)) {
    case Arrival::kRequest:
      // Until its query arrived, a connection may make room for another.
      if (!served.serving()) {
        finish("closed to make room for another client", 0);
        return;
      }
      break;
    case Arrival::kTimedOut:
      finish("no request within " + std::to_string(kRequestTimeoutMs) + " ms", 0);
      return;
    case Arrival::kClosed:
      finish("closed without a request", 0);
      return;
    case Arrival::kStopped:
      return;
  }
  std::string service;
  std::string reply = locatorReply(request, plan.ports, &service);
  if (plan.portText) {
    reply = locatorPortReply(*plan.portText);
  }
  record.path = service;
  if (plan.silence || plan.silentUntilDeadline) {
    keepSilent(connection, simulation_.shutdown,
               plan.silentUntilDeadline ? deadline : Clock::now() + *plan.silence);
    finish(quoted(service) + " no answer", 0);
    return;
  }
  if (plan.delay.count() > 0 && !simulation_.shutdown.sleepFor(plan.delay)) {
    return;
  }
  std::string sent = plan.replyLimit ? reply.substr(0, *plan.replyLimit) : reply;
  sendAll(connection, sent, simulation_.shutdown,
          Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs));
  std::string what = quoted(service) + " " + locatorOutcome(reply);
  if (plan.replyLimit) {
    what += ", closed after " + std::to_string(sent.size()) + " bytes";
  }
  finish(what, sent.empty() ? 0 : locatorStatus(reply));
}

}  // namespace dmtevbus::simulator
