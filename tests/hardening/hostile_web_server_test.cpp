// Web servers that misbehave: each reply ends the request in the documented
// status, takes no more memory than the peer sent, and leaves the adapter
// usable for the next request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "dmTEVBus.h"
#include "tests/hardening/hardening_target.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus::testing {
namespace {

const std::string kErrorDocument = "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -123\n}";
// The reply buffer grows by one reallocation per piece that libcurl hands
// over, to the exact size needed. The C library's realloc extends a large
// block in place, but the sanitizer's copies it every time, which makes a
// 16 MiB reply take a minute there; sanitized builds send 2 MiB instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLargeReply = 2u << 20;
#else
constexpr std::size_t kLargeReply = 16u << 20;
#endif

enum class Request { kGet, kSupports, kSet };

struct HostileReply {
  const char* name;
  // Made when the case runs: some replies are large.
  ScriptedReply (*reply)();
  Request request;
  int32_t expected;
  uint32_t stored;  // what a successful get or supports stores
};

ScriptedReply body(std::string text) {
  ScriptedReply reply;
  reply.body = std::move(text);
  return reply;
}

ScriptedReply raw(std::string bytes) {
  ScriptedReply reply;
  reply.raw = std::move(bytes);
  reply.closeAfter = true;
  return reply;
}

const std::string kHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

const HostileReply kReplies[] = {
    {"ClosesMidReply", [] { return raw(kHeaders + "Content-Length: 100\r\n\r\n42"); },
     Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"ClosesMidChunk", [] { return raw(kHeaders + "Transfer-Encoding: chunked\r\n\r\n64\r\n42"); },
     Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"BadChunkSize",
     [] { return raw(kHeaders + "Transfer-Encoding: chunked\r\n\r\nzz\r\n42\r\n0\r\n\r\n"); },
     Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"NoStatusLine", [] { return raw("42"); }, Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"NoStatusLineForAWrite", [] { return raw("\r\n\r\n"); }, Request::kSet,
     DMTEVBUS_TRANSFER_FAILED, 0},
    {"StatusWithLetters", [] { return raw("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n42"); },
     Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"StatusMissing", [] { return raw("HTTP/1.1\r\nContent-Length: 2\r\n\r\n42"); }, Request::kGet,
     DMTEVBUS_TRANSFER_FAILED, 0},
    {"StatusLineGarbage", [] { return raw(std::string("\x01\xff\x00 200\r\n\r\n42", 11)); },
     Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"MegabyteHeader",
     [] { return raw(kHeaders + "X-Filler: " + std::string(1u << 20, 'a') + "\r\n\r\n42"); },
     Request::kGet, DMTEVBUS_TRANSFER_FAILED, 0},
    {"LargeOfBlanksThenANumber", [] { return body(std::string(kLargeReply, ' ') + "7"); },
     Request::kGet, 0, 7},
    {"LargeOfNesting", [] { return body(std::string(kLargeReply, '[')); }, Request::kGet,
     DMTEVBUS_INVALID_VALUE, 0},
    {"LargeForAWrite", [] { return body(std::string(kLargeReply, 'x')); }, Request::kSet, 0, 0},
    {"ErrorDocumentInAnArray", [] { return body("[" + kErrorDocument + "]"); }, Request::kGet,
     DMTEVBUS_INVALID_VALUE, 0},
    {"ErrorDocumentInAnArrayForAWrite", [] { return body("[" + kErrorDocument + "]"); },
     Request::kSet, 0, 0},
    {"ErrorDocumentAsAMember", [] { return body("{\"e\": " + kErrorDocument + "}"); },
     Request::kSupports, DMTEVBUS_INVALID_VALUE, 0},
    {"OnlyWhiteSpace", [] { return body(" \r\n\t  \n"); }, Request::kGet, DMTEVBUS_INVALID_VALUE,
     0},
    {"OnlyWhiteSpaceForABoolean", [] { return body(" \r\n\t  \n"); }, Request::kSupports,
     DMTEVBUS_INVALID_VALUE, 0},
    {"OnlyWhiteSpaceForAWrite", [] { return body(" \r\n\t  \n"); }, Request::kSet, 0, 0},
    {"NumberAfterANul", [] { return body(std::string(1, '\0') + "42"); }, Request::kGet,
     DMTEVBUS_INVALID_VALUE, 0},
};

std::size_t bytesSent(const ScriptedReply& reply) {
  return reply.raw ? reply.raw->size() : reply.body.size();
}

void PrintTo(const HostileReply& c, std::ostream* out) {
  *out << c.name;
}

class HostileWebServer : public ::testing::TestWithParam<HostileReply> {};

TEST_P(HostileWebServer, EndsInTheDocumentedStatus) {
  const HostileReply& c = GetParam();
  HardeningTarget target;
  target.answer(200, "5");
  const ScriptedReply reply = c.reply();
  target.web().queueReply(reply);

  CountedMemory memory;
  ASSERT_EQ(dmTEVBusCreateInstance(target.host()), 0);
  CountedMemory::restart(kFailNone);

  uint32_t value = 0xDEADBEEF;
  uint8_t supported = 0xAA;
  int32_t status = 0;
  switch (c.request) {
    case Request::kGet:
      status = dmTEVBusGetConfigurationData(1, 2, &value, 0);
      break;
    case Request::kSupports:
      status = dmTEVBusSupportsFirmwareDownload(1, &supported);
      break;
    case Request::kSet:
      status = dmTEVBusSetConfigurationData(1, 2, 3, 0);
      break;
  }
  EXPECT_EQ(status, c.expected);
  if (c.request == Request::kGet) {
    EXPECT_EQ(value, status == 0 ? c.stored : 0xDEADBEEFu);
  }
  if (c.request == Request::kSupports) {
    EXPECT_EQ(supported, status == 0 ? c.stored : 0xAAu);
  }
  // No block is larger than what the peer sent and a terminator, beyond
  // the fixed sizes of cJSON's nodes and print buffer.
  EXPECT_LE(CountedMemory::largest(), std::max<std::size_t>(bytesSent(reply) + 1, 256));

  // The connection stays usable.
  value = 0;
  EXPECT_EQ(dmTEVBusGetConfigurationData(1, 2, &value, 0), 0);
  EXPECT_EQ(value, 5u);
  dmTEVBusDeleteInstance();
  EXPECT_EQ(CountedMemory::live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileWebServer, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dmtevbus::testing
