/*
 * Provides shared body reading and refusal plumbing for the simulator's routes, so that every
 * refusal, whether from a handler, httplib or the server, is written through rules.refuse.
 * readBody collects a body up to a limit, and wholeBody turns its outcome into a 413 or a 400.
 * finishRoutes must come after a server's own routes. It registers ".*" catch-alls for PUT, POST,
 * PATCH and DELETE, and cpp-httplib takes the first pattern that matches. It also installs the
 * error handler, the exception handler and the payload limit.
 */
#include "tools/simulator/http/routes.h"

#include "tools/simulator/http/exchange.h"
#include "tools/simulator/http/http_server.h"

namespace dmtevbus::simulator {

std::string failureText(std::exception_ptr thrown) {
  try {
    // Rethrowing is the only way to reach the message; an exception not derived from
    // std::exception yields the bare text.
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return std::string("unexpected failure: ") + error.what();
  } catch (...) {
  }
  return "unexpected failure";
}

BodyRead readBody(const httplib::Request& req, const httplib::Response& res,
                  const httplib::ContentReader& reader, size_t limit, std::string& body) {
  body.clear();
  // With no length and no chunked framing there is no body, so the reader is never called and the
  // body stays empty.
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    return BodyRead::kWhole;
  }
  bool tooLarge = false;
  bool whole = reader([&](const char* data, size_t size) {
    // Checking before appending keeps the body within the limit: with a limit of 10, 8 bytes held
    // and a 4-byte chunk, reading stops.
    if (body.size() + size > limit) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (whole) {
    return BodyRead::kWhole;
  }
  if (Exchange* exchange = currentExchange()) {
    // A failed read can leave body bytes on the socket, and they would otherwise be read as the
    // next request.
    exchange->closeAfterReply = true;
  }
  // httplib itself refuses a declared length above its limit with 413.
  return tooLarge || res.status == 413 ? BodyRead::kTooLarge : BodyRead::kBroken;
}

namespace {

std::string tooLargeText(const RouteRules& rules) {
  return "the body is larger than " + std::to_string(rules.largestBody) + " bytes";
}

}  // namespace

bool wholeBody(const RouteRules& rules, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader, std::string& body) {
  switch (readBody(req, res, reader, rules.largestBody, body)) {
    case BodyRead::kWhole:
      return true;
    case BodyRead::kTooLarge:
      rules.refuse(res, 413, tooLargeText(rules));
      return false;
    case BodyRead::kBroken:
      break;
  }
  const Exchange* exchange = currentExchange();
  // A refusal the connection recorded outranks the generic 400.
  if (exchange != nullptr && exchange->refusal != 0) {
    rules.refuse(res, exchange->refusal, exchange->refusalReason);
  } else {
    rules.refuse(res, 400, "the body could not be read");
  }
  return false;
}

void finishRoutes(HttpServer& server, const RouteRules& rules) {
  // The server's own refusals, made before routing, then take the same form as the routes'
  // refusals.
  server.refuseWith(rules.refuse);
  auto unrouted = routeWithBody(
      rules, [refuse = rules.refuse, what = rules.unrouted](
                 const httplib::Request& req, httplib::Response& res, const std::string&) {
        refuse(res, 404, what + " " + req.method + " " + req.path);
      });
  // GET is not caught here, so an unmatched GET reaches the error handler as httplib's 404.
  server.Put(".*", unrouted);
  server.Post(".*", unrouted);
  server.Patch(".*", unrouted);
  server.Delete(".*", unrouted);

  httplib::Server::HandlerWithResponse refusal = [rules](const httplib::Request& req,
                                                         httplib::Response& res) {
    // A reply of its own, or one a fault wants sent as it is, stays.
    Exchange* exchange = currentExchange();
    // Unhandled leaves the response exactly as it stands.
    if (!res.body.empty() || (exchange != nullptr && exchange->replyAsIs)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // The connection's refusal stands, whatever httplib made of the
    // request (a stand-in head it could not parse, a body cut short).
    if (exchange != nullptr && exchange->refusal != 0) {
      rules.refuse(res, exchange->refusal, exchange->refusalReason);
      return httplib::Server::HandlerResponse::Handled;
    }
    switch (res.status) {
      case 404:
        rules.refuse(res, 404, rules.unrouted + " " + req.method + " " + req.path);
        break;
      case 400:
        rules.refuse(res, 400, "the request could not be read");
        break;
      case 413:
        rules.refuse(res, 413, tooLargeText(rules));
        break;
      case 414:
        rules.refuse(
            res, 414,
            "the request line is longer than " + std::to_string(kLongestRequestLine) + " bytes");
        break;
      default:
        rules.refuse(res, res.status, "HTTP status " + std::to_string(res.status));
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(refusal);
  server.set_exception_handler([refuse = rules.refuse](const httplib::Request&,
                                                       httplib::Response& res,
                                                       std::exception_ptr thrown) {
    refuse(res, 500, failureText(thrown));
  });
  // httplib then refuses a declared length above the limit with 413, which readBody and the error
  // handler map to the same text.
  server.set_payload_max_length(rules.largestBody);
}

}  // namespace dmtevbus::simulator
