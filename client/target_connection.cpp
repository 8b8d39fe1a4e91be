#include "client/target_connection.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/curl_library.h"
#include "client/status.h"
#include "platform/memory.h"

namespace dmtevbus {

namespace {

void clearRecord(TargetConnection& connection) {
  connection = TargetConnection{};
}

// The options that make the handle deliver into the record. The progress
// callback is libcurl's older, deprecated form, which it still honours and
// whose double arguments checkAbort takes.
CURLcode setConnectionOptions(TargetConnection& connection) {
  CURL* handle = connection.easyHandle;
  CURLcode result = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendReply);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_WRITEDATA, &connection);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  if (result == CURLE_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    result = curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, checkAbort);
#pragma GCC diagnostic pop
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, &connection.abortRequested);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, refuseResend);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_PREREQDATA, &connection);
  }
  return result;
}

}  // namespace

int32_t openConnection(TargetConnection& connection, const char* baseUrl) {
  // Reopening must not leak the earlier handle, heap block or start-up.
  closeConnection(connection);
  connection.reply = connection.inlineReply;
  connection.replyCapacity = kInlineReplyCapacity;

  const std::size_t baseUrlLength = baseUrl ? std::strlen(baseUrl) : 0;
  if (baseUrl == nullptr || baseUrlLength > kMaxBaseUrlLength) {
    clearRecord(connection);
    return kStatusBadData;
  }

  CURLcode result = startCurlLibrary();
  if (result != CURLE_OK) {
    clearRecord(connection);
    return mapTransferResult(connection, result);
  }
  connection.libraryStarted = true;

  connection.easyHandle = createEasyHandle();
  if (connection.easyHandle == nullptr) {
    closeConnection(connection);
    return kStatusTransferFailed;
  }

  result = setConnectionOptions(connection);
  if (result != CURLE_OK) {
    // abortRequested is clear once the record is, so this maps as at open.
    closeConnection(connection);
    return mapTransferResult(connection, result);
  }

  std::memcpy(connection.url, baseUrl, baseUrlLength + 1);
  connection.baseUrlLength = static_cast<int32_t>(baseUrlLength);
  return kStatusSuccess;
}

bool connectionIsOpen(const TargetConnection& connection) {
  return connection.easyHandle != nullptr;
}

void closeConnection(TargetConnection& connection) {
  if (connection.reply != nullptr && connection.reply != connection.inlineReply) {
    platform::freeMemory(connection.reply);
  }
  if (connection.easyHandle != nullptr) {
    curl_easy_cleanup(connection.easyHandle);
  }
  if (connection.libraryStarted) {
    stopCurlLibrary();
  }
  clearRecord(connection);
}

CURLcode setTransferTimeout(TargetConnection& connection, uint32_t timeoutMs) {
  // Connecting is bounded by the same limit, so that a target that never
  // accepts is told as a time-out, not after libcurl's own 300 s.
  // long is 32 bits on Windows: a larger limit is some 24 days anyway.
  const long limit =
      timeoutMs > static_cast<uint32_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(timeoutMs);
  CURLcode result = curl_easy_setopt(connection.easyHandle, CURLOPT_TIMEOUT_MS, limit);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(connection.easyHandle, CURLOPT_CONNECTTIMEOUT_MS, limit);
  }
  if (result == CURLE_OK) {
    connection.timeoutMs = timeoutMs;
  }
  return result;
}

CURLcode pinHostAddress(TargetConnection& connection, const char* hostName, uint16_t port,
                        uint32_t address) {
  const int written =
      std::snprintf(connection.pinnedAddress, sizeof connection.pinnedAddress, "%s:%u:%u.%u.%u.%u",
                    hostName, static_cast<unsigned>(port), (address >> 24) & 0xFFu,
                    (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof connection.pinnedAddress) {
    return CURLE_BAD_FUNCTION_ARGUMENT;
  }
  connection.pinnedAddressList = curl_slist{connection.pinnedAddress, nullptr};
  return curl_easy_setopt(connection.easyHandle, CURLOPT_RESOLVE, &connection.pinnedAddressList);
}

CURLcode resetTransfer(TargetConnection& connection) {
  connection.replyLength = 0;
  if (connection.reply != nullptr) {
    connection.reply[0] = '\0';
  }
  connection.abortRequested = false;
  connection.requestStarted = false;
  connection.resendRefused = false;
  connection.sendAtMostOnce = false;

  CURL* handle = connection.easyHandle;
  CURLcode result = curl_easy_setopt(handle, CURLOPT_POST, 0L);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, -1L);
  }
  if (result == CURLE_OK) {
    result =
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(nullptr));
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  }
  return result;
}

int32_t performGet(TargetConnection& connection) {
  CURLcode result = resetTransfer(connection);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  result = curl_easy_setopt(connection.easyHandle, CURLOPT_HTTPGET, 1L);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  return mapTransferResult(connection, curl_easy_perform(connection.easyHandle));
}

int32_t performPut(TargetConnection& connection, const char* body, uint32_t length,
                   bool atMostOnce) {
  CURLcode result = resetTransfer(connection);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  CURL* handle = connection.easyHandle;
  result = curl_easy_setopt(handle, CURLOPT_POST, 1L);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
  }
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  connection.sendAtMostOnce = atMostOnce;
  const int32_t status = mapTransferResult(connection, curl_easy_perform(handle));
  // libcurl keeps the body's address; the next transfer sets its own.
  connection.sendAtMostOnce = false;
  return status;
}

int32_t mapTransferResult(const TargetConnection& connection, CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return kStatusSuccess;
    case CURLE_COULDNT_CONNECT:
      return connection.abortRequested ? kStatusAborted : kStatusConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return kStatusTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
      // A second send refused: the transfer failed, nobody aborted it.
      return connection.resendRefused ? kStatusTransferFailed : kStatusAborted;
    default:
      return kStatusTransferFailed;
  }
}

int32_t refusedCallStatus(CURLcode code) {
  return static_cast<int32_t>(code);
}

std::size_t appendReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* record = static_cast<TargetConnection*>(user);
  const uint32_t room = record->replyCapacity - record->replyLength - 1;

  // A reply past the limit, and sizes that would wrap in size_t, take the
  // failed-allocation path: the short count ends the transfer. The limit
  // also keeps the record's 32-bit fields from wrapping.
  bool fits = count == 0 || size <= SIZE_MAX / count;
  std::size_t n = fits ? size * count : 0;
  fits = fits && n <= kMaxReplyLength - record->replyLength;

  if (!fits) {
    n = room;
  } else if (n > room) {
    const uint32_t needed = record->replyLength + static_cast<uint32_t>(n) + 1;
    char* grown = nullptr;
    if (record->reply == record->inlineReply) {
      grown = static_cast<char*>(platform::allocateMemory(needed));
      if (grown != nullptr) {
        std::memcpy(grown, record->reply, record->replyLength);
      }
    } else {
      grown = static_cast<char*>(platform::resizeMemory(record->reply, needed));
    }
    if (grown != nullptr) {
      record->reply = grown;
      record->replyCapacity = needed;
    } else {
      n = room;
    }
  }

  if (n > 0) {
    std::memcpy(record->reply + record->replyLength, data, n);
  }
  record->replyLength += static_cast<uint32_t>(n);
  record->reply[record->replyLength] = '\0';
  return n;
}

int checkAbort(void* user, double, double, double, double) {
  return *static_cast<const bool*>(user) ? 1 : 0;
}

// When a reused connection dies without a reply, libcurl sends the request
// again on a fresh one, although the target may have taken it whole. For a
// request that must arrive at most once that second start is refused, and
// the transfer fails.
int refuseResend(void* user, char*, char*, int, int) {
  auto* record = static_cast<TargetConnection*>(user);
  if (record->requestStarted && record->sendAtMostOnce) {
    record->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  record->requestStarted = true;
  return CURL_PREREQFUNC_OK;
}

}  // namespace dmtevbus
