// What every route of the simulator's two HTTP servers (the web server's
// resources, the control server's calls) does alike: it runs its work
// inside its server's guard, which turns the server's own exceptions into
// its refusal; a route that takes a body reads it whole, within a limit,
// first; and whatever no route takes, or httplib refuses by itself, gets
// the server's refusal too. Only the refusal's form differs: an error
// document, a JSON error.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace dmtevbus::simulator {

class HttpServer;

// httplib refuses a longer request line (its line end included) with 414.
constexpr size_t kLongestRequestLine = 8192;

// What an exception a handler let through says, for the reply.
std::string failureText(std::exception_ptr thrown);

enum class BodyRead { kWhole, kTooLarge, kBroken };

// Reads a request's body, up to limit bytes, for a handler that takes a
// content reader: with Content-Length, in chunks, and none at all when the
// request has neither (httplib alone would wait for the connection to
// close). A body not read whole closes the connection after the reply,
// since the rest of it was not read.
BodyRead readBody(const httplib::Request& req, const httplib::Response& res,
                  const httplib::ContentReader& reader, size_t limit, std::string& body);

// How one server's routes refuse.
struct RouteRules {
  // The largest body a route reads; a larger one is refused with 413.
  size_t largestBody = 0;
  // What a request that no route takes is told, before its method and
  // path: "no resource", "no call".
  std::string unrouted;
  // Writes the server's refusal: an HTTP status (400, 404, 413, 414, 500,
  // or whatever else httplib refused with) and a sentence.
  std::function<void(httplib::Response&, int status, const std::string& message)> refuse;
  // Runs a route's work, turning the exceptions the server knows into its
  // refusals; others go on to the exception handler (a 500).
  std::function<void(httplib::Response&, const std::function<void()>& work)> guard;
};

// A route: work(req, res) inside the guard.
template <typename Work>
httplib::Server::Handler route(const RouteRules& rules, Work work) {
  return [guard = rules.guard, work](const httplib::Request& req, httplib::Response& res) {
    guard(res, [&] { work(req, res); });
  };
}

// Reads the body whole within the rules' limit, or refuses the request.
// Throws nothing: a refusal is written to res and false returned.
bool wholeBody(const RouteRules& rules, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader, std::string& body);

// A route that takes a body (an empty one when the request sends none):
// the body is read whole, or refused, before work(req, res, body) runs
// inside the guard, as a target reads a whole request before it acts.
template <typename Work>
httplib::Server::HandlerWithContentReader routeWithBody(const RouteRules& rules, Work work) {
  return [rules, work](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    std::string body;
    if (wholeBody(rules, req, res, reader, body)) {
      rules.guard(res, [&] { work(req, res, body); });
    }
  };
}

// Ends a server's routes: a body sent to no route is read all the same,
// within the limit, so that it cannot be taken for the next request nor
// grow without end; whatever no route answered, and what httplib refused
// by itself (a request it could not read, a request line too long, a body
// too large), gets the server's refusal; so does an exception no guard
// took. Called after the server's own routes, which take precedence.
// The server refuses what it refuses before routing (a client with no
// room, a head too large or too slow) in the same form.
void finishRoutes(HttpServer& server, const RouteRules& rules);

}  // namespace dmtevbus::simulator
