#include "tools/simulator/web_resources.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "tools/simulator/exchange.h"
#include "tools/simulator/target_error.h"

namespace dmtevbus::simulator {

namespace {

const std::string kPrefix = "/kinoVectorTEV/v1/";
// One path segment: whatever it holds is judged by the handler, so that a
// malformed number gets a 400 that says so rather than a 404.
const std::string kSegment = "([^/]*)";
const char* const kJson = "application/json";

using JsonPointer = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A path number: decimal digits only, from 0 to 4294967295.
uint32_t pathNumber(const std::string& text, const char* name) {
  bool digitsOnly = !text.empty() && text.size() <= 10 &&
                    text.find_first_not_of("0123456789") == std::string::npos;
  if (!digitsOnly || std::stoull(text) > 0xFFFFFFFFull) {
    throw TargetError(ErrorCode::kBadPath, std::string(name) + " '" + text +
                                               "' is not a decimal number from 0 to 4294967295");
  }
  return static_cast<uint32_t>(std::stoull(text));
}

bool pathFlag(const std::string& text) {
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  throw TargetError(ErrorCode::kBadPath, "flag '" + text + "' is neither true nor false");
}

// The body as exactly one JSON value, white space around it allowed.
JsonPointer parseBody(const std::string& body, const char* expected) {
  JsonPointer root(nullptr, cJSON_Delete);
  if (body.find('\0') == std::string::npos) {
    root.reset(cJSON_ParseWithOpts(body.c_str(), nullptr, true));
  }
  if (root == nullptr) {
    throw TargetError(ErrorCode::kBadBody, std::string("the body is not ") + expected);
  }
  return root;
}

// A whole number within [lowest, highest].
bool wholeNumberWithin(const cJSON* item, double lowest, double highest) {
  if (!cJSON_IsNumber(item)) {
    return false;
  }
  double number = item->valuedouble;
  return number >= lowest && number <= highest &&
         number == static_cast<double>(static_cast<int64_t>(number));
}

uint32_t numberBody(const std::string& body) {
  const char* expected = "one JSON number from 0 to 4294967295";
  JsonPointer root = parseBody(body, expected);
  if (!wholeNumberWithin(root.get(), 0, 4294967295.0)) {
    throw TargetError(ErrorCode::kBadBody, std::string("the body is not ") + expected);
  }
  return static_cast<uint32_t>(root->valuedouble);
}

std::vector<int32_t> wordArrayBody(const std::string& body, uint32_t count) {
  const char* expected = "a JSON array of whole numbers from -2147483648 to 2147483647";
  JsonPointer root = parseBody(body, expected);
  if (!cJSON_IsArray(root.get())) {
    throw TargetError(ErrorCode::kBadBody, std::string("the body is not ") + expected);
  }
  std::vector<int32_t> words;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, root.get()) {
    if (!wholeNumberWithin(item, -2147483648.0, 2147483647.0)) {
      throw TargetError(ErrorCode::kBadBody, "word " + std::to_string(words.size()) +
                                                 " is not a whole number from -2147483648 "
                                                 "to 2147483647");
    }
    words.push_back(static_cast<int32_t>(item->valuedouble));
  }
  if (words.size() != count) {
    throw TargetError(ErrorCode::kCountMismatch, "the block holds " + std::to_string(words.size()) +
                                                     " words but its path says " +
                                                     std::to_string(count));
  }
  return words;
}

void refuse(httplib::Response& res, ErrorCode code, const std::string& message) {
  res.status = httpStatusOf(code);
  res.set_content(errorDocument(code, message), kJson);
}

// The connection the request came on, which owns what it starts.
uint64_t connectionOf() {
  Exchange* exchange = currentExchange();
  return exchange == nullptr ? 0 : exchange->connection;
}

// Whatever is left of the request is not read: the connection closes after
// the reply, so that the rest is not taken for the next request.
void abandonConnection() {
  if (Exchange* exchange = currentExchange()) {
    exchange->closeAfterReply = true;
  }
}

// The request's body, however it is sent (with a length, in chunks or up
// to the end of the stream), read up to kLargestBodyBytes.
std::string readBody(const httplib::ContentReader& reader, const httplib::Response& res) {
  std::string body;
  bool tooLarge = false;
  bool whole = reader([&](const char* data, size_t size) {
    if (body.size() + size > kLargestBodyBytes) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (whole) {
    return body;
  }
  abandonConnection();
  // httplib itself refuses a declared length above the limit with 413.
  if (tooLarge || res.status == 413) {
    throw TargetError(ErrorCode::kImageTooLarge,
                      "the body is larger than " + std::to_string(kLargestBodyBytes) + " bytes");
  }
  throw TargetError(ErrorCode::kBadRequest, "the body could not be read");
}

// Runs a resource's work; a TargetError becomes its error document.
template <typename Work>
httplib::Server::Handler resource(Work work) {
  return [work](const httplib::Request& req, httplib::Response& res) {
    try {
      work(req, res);
    } catch (const TargetError& error) {
      refuse(res, error.code(), error.what());
    }
  };
}

// The same for a resource that takes a body: the body is read whole (or
// refused) before the work sees it.
template <typename Work>
httplib::Server::HandlerWithContentReader resourceWithBody(Work work) {
  return [work](const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
    try {
      std::string body = readBody(reader, res);
      work(req, res, body);
    } catch (const TargetError& error) {
      refuse(res, error.code(), error.what());
    }
  };
}

void reply(httplib::Response& res, const std::string& json) {
  res.set_content(json, kJson);
}

const char* boolText(bool value) {
  return value ? "true" : "false";
}

// The code of an error document, for the log; empty for other replies.
std::string errorCodeIn(const std::string& body) {
  const std::string key = "\"code\": ";
  if (body.rfind("{\n   \"kdx_obj_type\": \"kdx_error\"", 0) != 0) {
    return "";
  }
  size_t at = body.find(key);
  if (at == std::string::npos) {
    return "";
  }
  size_t end = body.find(',', at);
  return body.substr(at + key.size(), end - at - key.size());
}

}  // namespace

void serveResources(httplib::Server& server, ConfigurationStore& store, FirmwareSlots& slots,
                    Log& log) {
  const std::string configuration =
      kPrefix + "ConfigurationData/" + kSegment + "/" + kSegment + "/" + kSegment;
  server.Get(configuration, resource([&store](const httplib::Request& req, httplib::Response& res) {
               uint32_t first = pathNumber(req.matches[1], "first");
               uint32_t second = pathNumber(req.matches[2], "second");
               bool persistent = pathFlag(req.matches[3]);
               reply(res, std::to_string(store.read(first, second, persistent)));
             }));
  server.Put(configuration,
             resourceWithBody([&store](const httplib::Request& req, httplib::Response& res,
                                       const std::string& body) {
               uint32_t first = pathNumber(req.matches[1], "first");
               uint32_t second = pathNumber(req.matches[2], "second");
               bool persistent = pathFlag(req.matches[3]);
               store.write(first, second, persistent, numberBody(body));
               res.status = 200;
             }));

  server.Get(kPrefix + "firmware/SupportsDownload/" + kSegment,
             resource([&slots](const httplib::Request& req, httplib::Response& res) {
               reply(res, boolText(slots.supports(pathNumber(req.matches[1], "first"))));
             }));
  server.Get(kPrefix + "firmware/StartDownload/" + kSegment,
             resource([&slots](const httplib::Request& req, httplib::Response& res) {
               slots.start(pathNumber(req.matches[1], "first"), connectionOf());
               reply(res, "true");
             }));
  server.Put(kPrefix + "firmware/Write/" + kSegment + "/" + kSegment,
             resourceWithBody([&slots](const httplib::Request& req, httplib::Response& res,
                                       const std::string& body) {
               uint32_t first = pathNumber(req.matches[1], "first");
               uint32_t count = pathNumber(req.matches[2], "count");
               slots.requireSlot(first);
               slots.write(first, connectionOf(), wordArrayBody(body, count));
               res.status = 200;
             }));
  server.Get(kPrefix + "firmware/StopDownload/" + kSegment,
             resource([&slots, &log](const httplib::Request& req, httplib::Response& res) {
               uint32_t first = pathNumber(req.matches[1], "first");
               StoredImage stored = slots.stop(first, connectionOf());
               char crc[16];
               std::snprintf(crc, sizeof crc, "%08x", stored.crc32);
               log.event("firmware " + std::to_string(first) + " stored in " + stored.path + ": " +
                         std::to_string(stored.bytes) + " bytes, CRC-32 " + crc);
               reply(res, "true");
             }));

  // A body sent to no resource is read all the same, within the limit, so
  // that it cannot be taken for the next request nor grow without end.
  auto noResource = resourceWithBody([](const httplib::Request& req, httplib::Response&,
                                        const std::string&) {
    throw TargetError(ErrorCode::kUnknownResource, "no resource " + req.method + " " + req.path);
  });
  server.Put(".*", noResource);
  server.Post(".*", noResource);
  server.Patch(".*", noResource);
  server.Delete(".*", noResource);

  // Whatever no resource answered, and what httplib refused by itself (a
  // request it could not read, a request line too long, a body too large),
  // still gets a document.
  httplib::Server::HandlerWithResponse documentRefusal = [](const httplib::Request& req,
                                                            httplib::Response& res) {
    if (!res.body.empty()) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    switch (res.status) {
      case 404:
        refuse(res, ErrorCode::kUnknownResource, "no resource " + req.method + " " + req.path);
        break;
      case 400:
        refuse(res, ErrorCode::kBadRequest, "the request could not be read");
        break;
      case 413:
        refuse(res, ErrorCode::kImageTooLarge,
               "the body is larger than " + std::to_string(kLargestBodyBytes) + " bytes");
        break;
      case 414:
        refuse(res, ErrorCode::kPathTooLong,
               "the request line is longer than " + std::to_string(kLongestRequestLine) + " bytes");
        break;
      default:
        refuse(res, ErrorCode::kInternal, "HTTP status " + std::to_string(res.status));
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(documentRefusal);
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
        std::string what = "unexpected failure";
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
          what += std::string(": ") + error.what();
        } catch (...) {
        }
        refuse(res, ErrorCode::kInternal, what);
      });
  server.set_payload_max_length(kLargestBodyBytes);

  server.set_logger([&log](const httplib::Request& req, const httplib::Response& res) {
    std::string line = "web " + req.remote_addr + " " + req.method + " " + quoted(req.path) + " " +
                       std::to_string(res.status) + " " + std::to_string(res.body.size()) +
                       " bytes";
    std::string code = errorCodeIn(res.body);
    if (!code.empty()) {
      line += " code " + code;
    }
    log.request(line);
  });
}

}  // namespace dmtevbus::simulator
