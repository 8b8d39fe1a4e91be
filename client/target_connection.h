// One connection to a target's web server: a libcurl easy handle, the URL
// buffer (base URL followed by the current request's path) and the reply
// buffer that libcurl fills during a transfer. All zero means closed. Each
// target has a record of its own, passed to every function here; nothing
// is shared between records, so records on different threads do not meet.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

namespace dmtevbus {

constexpr std::size_t kUrlCapacity = 1024;
constexpr std::size_t kInlineReplyCapacity = 1024;
// The longest reply kept. Replies are a number, a boolean or an error
// document of a few dozen bytes; a thousand times more than any of them is
// still a small block for a host, and a reply without end stops here.
constexpr uint32_t kMaxReplyLength = 1u << 20;
// The longest request path is 63 characters; a longer base URL would leave no
// room for it and the terminator in url.
constexpr std::size_t kMaxBaseUrlLength = 960;
// "name:port:address" for the longest host name (253 characters).
constexpr std::size_t kPinnedAddressCapacity = 288;

struct TargetConnection {
  bool libraryStarted;
  CURL* easyHandle;
  char url[kUrlCapacity];
  int32_t baseUrlLength;
  int32_t responseCode;
  char inlineReply[kInlineReplyCapacity];
  char* reply;
  uint32_t replyLength;
  uint32_t replyCapacity;
  bool abortRequested;
  // Set by performPut for the transfer of a request that must reach the
  // target at most once (a firmware block); the pre-request callback reads it.
  bool sendAtMostOnce;
  // libcurl has started sending the current transfer's request once.
  bool requestStarted;
  // The pre-request callback stopped libcurl from sending it again.
  bool resendRefused;
  // The time limit of each transfer (setTransferTimeout); 0 for none.
  uint32_t timeoutMs;
  // How replies are read for a target handle: an error document in any JSON
  // layout is one, and one without a usable code of its own is
  // kStatusTargetRefused. Clear, the eight's rules hold: the byte-exact
  // marker and the code as read.
  bool anyErrorLayout;
  // The address a host name had at open, handed to libcurl so that no later
  // transfer looks the name up again; libcurl reads the list, never frees it.
  char pinnedAddress[kPinnedAddressCapacity];
  curl_slist pinnedAddressList;
};

// One caller at a time per record: the owner of the record (the default
// target's exports, or a target handle) makes sure of that.

// True from a successful openConnection to closeConnection.
bool connectionIsOpen(const TargetConnection& connection);

// Opens the connection for baseUrl (closing an earlier one first). Returns 0,
// or a status with the record left closed.
int32_t openConnection(TargetConnection& connection, const char* baseUrl);
// Releases the handle, a heap reply buffer and libcurl's global start-up, and
// clears the record. Harmless on a closed record.
void closeConnection(TargetConnection& connection);

// The time limit of each later transfer, connecting included; 0 leaves
// libcurl's own limits. Returns libcurl's result code.
CURLcode setTransferTimeout(TargetConnection& connection, uint32_t timeoutMs);

// Sends every later transfer to hostName at address (host byte order)
// instead of looking the name up: the URL, and so the Host header, keep the
// name. Returns libcurl's result code, or CURLE_BAD_FUNCTION_ARGUMENT for a
// name too long to pin.
CURLcode pinHostAddress(TargetConnection& connection, const char* hostName, uint16_t port,
                        uint32_t address);

// Clears the reply and the per-transfer options. Returns 0 or the libcurl
// result code of the first option refused.
CURLcode resetTransfer(TargetConnection& connection);
// One transfer of the URL set on the handle; 0 whatever the HTTP status.
int32_t performGet(TargetConnection& connection);
// Sends length bytes of body, which must live until it returns; atMostOnce
// refuses a second sending of the request that libcurl would make on a
// fresh connection.
int32_t performPut(TargetConnection& connection, const char* body, uint32_t length,
                   bool atMostOnce);
// The status of a transfer's outcome (curl_easy_perform's result).
int32_t mapTransferResult(const TargetConnection& connection, CURLcode code);
// The status of any other libcurl call that libcurl refused (an option, the
// response-code query): its own result code, a positive number, unchanged,
// so that the host sees what libcurl said.
int32_t refusedCallStatus(CURLcode code);

// libcurl's write callback; user is the record.
std::size_t appendReply(char* data, std::size_t size, std::size_t count, void* user);
// libcurl's progress callback; user is the address of abortRequested.
int checkAbort(void* user, double downloadTotal, double downloadNow, double uploadTotal,
               double uploadNow);
// libcurl's pre-request callback, called before each time a request goes
// out; user is the record.
int refuseResend(void* user, char* remoteAddress, char* localAddress, int remotePort,
                 int localPort);

}  // namespace dmtevbus
