#include "client/target_connection.h"

#include <cstdint>
#include <cstring>

#include "client/curl_library.h"
#include "client/status.h"
#include "platform/memory.h"

namespace dmtevbus {

TargetConnection targetConnection;

namespace {

void clearRecord() {
  targetConnection = TargetConnection{};
}

// The options that make the handle deliver into the record. The progress
// callback is libcurl's older, deprecated form, which it still honours and
// whose double arguments checkAbort takes.
CURLcode setConnectionOptions(CURL* handle) {
  CURLcode result = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendReply);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_WRITEDATA, &targetConnection);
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
    result = curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, &targetConnection.abortRequested);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, refuseResend);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_PREREQDATA, &targetConnection);
  }
  return result;
}

}  // namespace

int32_t openConnection(const char* baseUrl) {
  // Reopening must not leak the earlier handle, heap block or start-up.
  closeConnection();
  targetConnection.reply = targetConnection.inlineReply;
  targetConnection.replyCapacity = kInlineReplyCapacity;

  const std::size_t baseUrlLength = baseUrl ? std::strlen(baseUrl) : 0;
  if (baseUrl == nullptr || baseUrlLength > kMaxBaseUrlLength) {
    clearRecord();
    return kStatusBadData;
  }

  CURLcode result = startCurlLibrary();
  if (result != CURLE_OK) {
    clearRecord();
    return mapTransferResult(result);
  }
  targetConnection.libraryStarted = true;

  targetConnection.easyHandle = createEasyHandle();
  if (targetConnection.easyHandle == nullptr) {
    closeConnection();
    return kStatusTransferFailed;
  }

  result = setConnectionOptions(targetConnection.easyHandle);
  if (result != CURLE_OK) {
    // abortRequested is clear once the record is, so this maps as at open.
    closeConnection();
    return mapTransferResult(result);
  }

  std::memcpy(targetConnection.url, baseUrl, baseUrlLength + 1);
  targetConnection.baseUrlLength = static_cast<int32_t>(baseUrlLength);
  return kStatusSuccess;
}

bool connectionIsOpen() {
  return targetConnection.easyHandle != nullptr;
}

void closeConnection() {
  if (targetConnection.reply != nullptr && targetConnection.reply != targetConnection.inlineReply) {
    platform::freeMemory(targetConnection.reply);
  }
  if (targetConnection.easyHandle != nullptr) {
    curl_easy_cleanup(targetConnection.easyHandle);
  }
  if (targetConnection.libraryStarted) {
    stopCurlLibrary();
  }
  clearRecord();
}

CURLcode resetTransfer() {
  targetConnection.replyLength = 0;
  if (targetConnection.reply != nullptr) {
    targetConnection.reply[0] = '\0';
  }
  targetConnection.targetErrorCode = 0;
  targetConnection.abortRequested = false;
  targetConnection.requestStarted = false;
  targetConnection.resendRefused = false;

  CURL* handle = targetConnection.easyHandle;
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

int32_t performGet() {
  CURLcode result = resetTransfer();
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  result = curl_easy_setopt(targetConnection.easyHandle, CURLOPT_HTTPGET, 1L);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  return mapTransferResult(curl_easy_perform(targetConnection.easyHandle));
}

int32_t performPut() {
  CURLcode result = resetTransfer();
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  CURL* handle = targetConnection.easyHandle;
  result = curl_easy_setopt(handle, CURLOPT_POST, 1L);
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_POSTFIELDS, targetConnection.requestBody);
  }
  if (result == CURLE_OK) {
    result = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE,
                              static_cast<long>(targetConnection.requestBodyLength));
  }
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  return mapTransferResult(curl_easy_perform(handle));
}

int32_t mapTransferResult(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return kStatusSuccess;
    case CURLE_COULDNT_CONNECT:
      return targetConnection.abortRequested ? kStatusAborted : kStatusConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return kStatusTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
      // A second send refused: the transfer failed, nobody aborted it.
      return targetConnection.resendRefused ? kStatusTransferFailed : kStatusAborted;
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
