#include "client/resource_requests.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "client/complete_response.h"
#include "client/reply_decoders.h"
#include "client/request_bodies.h"
#include "client/status.h"
#include "client/target_connection.h"
#include "client/word_array_text.h"
#include "platform/memory.h"

namespace dmtevbus {
namespace {

constexpr char kConfigurationDataPath[] = "/kinoVectorTEV/v1/ConfigurationData/";
constexpr char kStartDownloadPath[] = "/kinoVectorTEV/v1/firmware/StartDownload/";
constexpr char kStopDownloadPath[] = "/kinoVectorTEV/v1/firmware/StopDownload/";
constexpr char kWritePath[] = "/kinoVectorTEV/v1/firmware/Write/";
constexpr char kSupportsDownloadPath[] = "/kinoVectorTEV/v1/firmware/SupportsDownload/";

// Constant header lists built into the program and never freed. libcurl only
// reads them. An entry with nothing after the colon removes that header.
constexpr curl_slist kGetHeaders = {const_cast<char*>("Expect:"), nullptr};
constexpr curl_slist kPutExpectHeader = {const_cast<char*>("Expect:"), nullptr};
constexpr curl_slist kPutHeaders = {const_cast<char*>("Content-Type: application/json"),
                                    const_cast<curl_slist*>(&kPutExpectHeader)};

// Where each request writes its path: behind the base URL, replacing the
// previous request's path. Bounded by the buffer; openConnection refuses a
// base URL that leaves too little room.
char* urlSuffix(TargetConnection& connection) {
  return connection.url + connection.baseUrlLength;
}
std::size_t urlSuffixRoom(const TargetConnection& connection) {
  return kUrlCapacity - static_cast<std::size_t>(connection.baseUrlLength);
}

const char* flagSegment(bool flag) {
  return flag ? "true" : "false";
}

ResponseDecoder numberReply(int32_t* httpStatus, uint32_t* value) {
  return {httpStatus, value, parseReply, decodeUnsigned32, releaseReply};
}

ResponseDecoder booleanReply(int32_t* httpStatus, uint8_t* value) {
  return {httpStatus, value, parseReply, decodeBoolean, releaseReply};
}

ResponseDecoder noValueReply(int32_t* httpStatus) {
  return {httpStatus, nullptr, nullptr, nullptr, nullptr};
}

CURLcode setUrl(TargetConnection& connection) {
  return curl_easy_setopt(connection.easyHandle, CURLOPT_URL, connection.url);
}

CURLcode setHeaders(TargetConnection& connection, const curl_slist& headers) {
  return curl_easy_setopt(connection.easyHandle, CURLOPT_HTTPHEADER,
                          const_cast<curl_slist*>(&headers));
}

// Steps after the URL is written, shared by the four GET requests.
int32_t runGet(TargetConnection& connection, const ResponseDecoder& decoder) {
  CURLcode result = setUrl(connection);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  result = setHeaders(connection, kGetHeaders);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  int32_t status = performGet(connection);
  if (status != kStatusSuccess) {
    return status;
  }
  int32_t targetCode = 0;
  status = completeResponse(connection, decoder, &targetCode);
  if (status != kStatusSuccess) {
    return status;
  }
  return targetCode;
}

// Sends length bytes of text as the body and reads the reply.
int32_t sendBody(TargetConnection& connection, const char* text, std::size_t length,
                 bool atMostOnce, int32_t* httpStatus) {
  const CURLcode result = setHeaders(connection, kPutHeaders);
  int32_t status = result == CURLE_OK
                       ? performPut(connection, text, static_cast<uint32_t>(length), atMostOnce)
                       : refusedCallStatus(result);
  if (status != kStatusSuccess) {
    return status;
  }
  int32_t targetCode = 0;
  status = completeResponse(connection, noValueReply(httpStatus), &targetCode);
  if (status != kStatusSuccess) {
    return status;
  }
  return targetCode;
}

// Steps after the URL is written, shared by the two PUT requests; the tree
// is built only once the URL was accepted, and always freed here. A request
// sent at most once fails where libcurl would send it a second time.
template <typename BuildBody>
int32_t runPut(TargetConnection& connection, BuildBody buildBody, bool atMostOnce,
               int32_t* httpStatus) {
  const CURLcode result = setUrl(connection);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  cJSON* tree = buildBody();
  if (tree == nullptr) {
    return kStatusBadData;
  }
  char* text = printBody(tree);
  // The text is all that is sent: the tree's nodes need not outlive it.
  cJSON_Delete(tree);
  if (text == nullptr) {
    return kStatusBadData;
  }
  const int32_t status = sendBody(connection, text, std::strlen(text), atMostOnce, httpStatus);
  cJSON_free(text);
  return status;
}

// The URL of a firmware block; false for a block that claims words but has
// none, which cannot be built.
bool setWritePath(TargetConnection& connection, uint32_t first, const int32_t* words,
                  uint32_t count) {
  std::snprintf(urlSuffix(connection), urlSuffixRoom(connection), "%s%u/%u", kWritePath, first,
                count);
  return count == 0 || words != nullptr;
}

// The three firmware questions: the path and first, answered true or false.
int32_t askFirmware(TargetConnection& connection, const char* path, uint32_t first, uint8_t* answer,
                    int32_t* httpStatus) {
  if (!connectionIsOpen(connection)) {
    return kStatusNotCreated;
  }
  std::snprintf(urlSuffix(connection), urlSuffixRoom(connection), "%s%u", path, first);
  return runGet(connection, answer ? booleanReply(httpStatus, answer) : noValueReply(httpStatus));
}

}  // namespace

// Each request first checks for a closed record: with no connection there
// is no base URL to write behind and nothing to send with, so the request
// says so itself before it writes anything or asks libcurl.

int32_t requestGetConfigurationData(TargetConnection& connection, uint32_t first, uint32_t second,
                                    bool flag, uint32_t* value, int32_t* httpStatus) {
  if (!connectionIsOpen(connection)) {
    return kStatusNotCreated;
  }
  std::snprintf(urlSuffix(connection), urlSuffixRoom(connection), "%s%u/%u/%s",
                kConfigurationDataPath, first, second, flagSegment(flag));
  if (value == nullptr) {
    return runGet(connection, noValueReply(httpStatus));
  }
  return runGet(connection, numberReply(httpStatus, value));
}

int32_t requestSetConfigurationData(TargetConnection& connection, uint32_t first, uint32_t second,
                                    bool flag, uint32_t value, int32_t* httpStatus) {
  if (!connectionIsOpen(connection)) {
    return kStatusNotCreated;
  }
  std::snprintf(urlSuffix(connection), urlSuffixRoom(connection), "%s%u/%u/%s",
                kConfigurationDataPath, first, second, flagSegment(flag));
  // The same value twice leaves the same configuration.
  return runPut(
      connection, [value] { return buildNumberBody(value); }, false, httpStatus);
}

int32_t requestStartFirmwareDownload(TargetConnection& connection, uint32_t first,
                                     uint8_t* accepted, int32_t* httpStatus) {
  return askFirmware(connection, kStartDownloadPath, first, accepted, httpStatus);
}

int32_t requestWriteFirmware(TargetConnection& connection, uint32_t first, const int32_t* words,
                             uint32_t count, int32_t* httpStatus) {
  if (!connectionIsOpen(connection)) {
    return kStatusNotCreated;
  }
  const bool hasWords = setWritePath(connection, first, words, count);
  // A block taken twice would corrupt the image.
  return runPut(
      connection,
      [words, count, hasWords] { return hasWords ? buildWordArrayBody(words, count) : nullptr; },
      true, httpStatus);
}

int32_t requestWriteFirmwareDirect(TargetConnection& connection, uint32_t first,
                                   const int32_t* words, uint32_t count, int32_t* httpStatus) {
  if (!connectionIsOpen(connection)) {
    return kStatusNotCreated;
  }
  const bool hasWords = setWritePath(connection, first, words, count);
  const CURLcode result = setUrl(connection);
  if (result != CURLE_OK) {
    return refusedCallStatus(result);
  }
  if (!hasWords) {
    return kStatusBadData;
  }
  std::size_t length = 0;
  char* text = newWordArrayText(words, count, &length);
  if (text == nullptr) {
    return kStatusBadData;
  }
  const int32_t status = sendBody(connection, text, length, true, httpStatus);
  platform::freeMemory(text);
  return status;
}

int32_t requestStopFirmwareDownload(TargetConnection& connection, uint32_t first, uint8_t* accepted,
                                    int32_t* httpStatus) {
  return askFirmware(connection, kStopDownloadPath, first, accepted, httpStatus);
}

int32_t requestSupportsFirmwareDownload(TargetConnection& connection, uint32_t first,
                                        uint8_t* supported, int32_t* httpStatus) {
  return askFirmware(connection, kSupportsDownloadPath, first, supported, httpStatus);
}

}  // namespace dmtevbus
