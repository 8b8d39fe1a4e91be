// Arbitrary reply bytes, delivered in arbitrary pieces through the write
// callback, then through error-document recognition and both decoders.
// The first input byte picks the piece size and whether the reply buffer
// may grow; the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/complete_response.h"
#include "client/error_document.h"
#include "client/reply_decoders.h"
#include "client/status.h"
#include "client/target_connection.h"
#include "platform/memory.h"

using namespace dmtevbus;

namespace {

// The one connection every input uses.
TargetConnection targetConnection;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

const platform::MemoryHooks kNoMemory = {
    [](std::size_t) -> void* { return nullptr; },
    [](void*, std::size_t) -> void* { return nullptr; },
    [](void* block) { std::free(block); },
};

// Hands the reply to appendReply as libcurl would, piece by piece; returns
// whether every byte was taken.
bool deliver(const uint8_t* data, std::size_t size, std::size_t piece) {
  std::size_t offset = 0;
  while (offset < size) {
    const std::size_t length = piece < size - offset ? piece : size - offset;
    const uint32_t before = targetConnection.replyLength;
    char bytes[256 + 4096];
    std::memcpy(bytes, data + offset, length);
    const std::size_t taken = appendReply(bytes, 1, length, &targetConnection);
    check(taken <= length);
    check(targetConnection.replyLength == before + taken);
    check(targetConnection.replyLength < targetConnection.replyCapacity);
    check(targetConnection.reply[targetConnection.replyLength] == '\0');
    check(std::memcmp(targetConnection.reply + before, data + offset, taken) == 0);
    if (taken < length) {
      return false;
    }
    offset += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096 + 1) {
    return 0;
  }
  // Held for the whole run, so that each open and close below only counts.
  static const bool started = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  check(started);

  const uint8_t control = data[0];
  const std::size_t piece = 1 + (control & 0x7F) * 2;
  const bool memoryRunsOut = (control & 0x80) != 0;
  // Each input starts from a fresh connection; nothing is ever sent on it.
  closeConnection(targetConnection);
  check(openConnection(targetConnection, "http://127.0.0.1:9") == kStatusSuccess);
  check(resetTransfer(targetConnection) == CURLE_OK);

  if (memoryRunsOut) {
    platform::setMemoryHooks(&kNoMemory);
  }
  const bool complete = deliver(data + 1, size - 1, piece);
  platform::setMemoryHooks(nullptr);
  check(complete || (memoryRunsOut && targetConnection.replyLength == 1023));

  int32_t code = 0;
  const bool isErrorDocument = readErrorDocument(targetConnection.reply, &code);
  if (isErrorDocument) {
    check(std::strstr(targetConnection.reply, kErrorDocumentMarker) != nullptr);
  }

  int32_t httpStatus = -1;
  uint32_t number = 0xDEADBEEF;
  int32_t targetCode = -1;
  const int32_t numberStatus = completeResponse(
      targetConnection, {&httpStatus, &number, parseReply, decodeUnsigned32, releaseReply},
      &targetCode);
  check(httpStatus == 0);
  check(numberStatus == kStatusSuccess || numberStatus == kStatusBadData);
  check(targetCode == (isErrorDocument ? code : 0));
  if (numberStatus != kStatusSuccess || isErrorDocument) {
    check(number == 0xDEADBEEF);
  }

  uint8_t flag = 0xAA;
  const int32_t flagStatus = completeResponse(
      targetConnection, {&httpStatus, &flag, parseReply, decodeBoolean, releaseReply}, &targetCode);
  check(flagStatus == kStatusSuccess || flagStatus == kStatusBadData);
  check(flag == 0xAA || (flagStatus == kStatusSuccess && (flag == 0 || flag == 1)));

  check(completeResponse(targetConnection, {&httpStatus, nullptr, nullptr, nullptr, nullptr},
                         &targetCode) == kStatusSuccess);
  return 0;
}
