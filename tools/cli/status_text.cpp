#include "tools/cli/status_text.h"

#include <curl/curl.h>
#include <dmTEVBus.h>

#include <array>

namespace dmtevbus::cli {

namespace {

struct StatusSentence {
  int32_t status;
  const char* sentence;
};

// The library's own codes come first: a target could send one of these
// values as its error code too, and then the library's meaning is the more
// likely one.
constexpr std::array<StatusSentence, 8> kLibraryStatuses{{
    {DMTEVBUS_SUCCESS, "success"},
    {DMTEVBUS_CREATE_FAILED,
     "its service locator (TCP port 3580) did not answer, or named no web server"},
    {DMTEVBUS_TARGET_ERROR,
     "the target's web server answered with an HTTP error status, or did not answer in time"},
    {DMTEVBUS_INVALID_VALUE,
     "the request could not be encoded, or the target's reply was not understood"},
    {DMTEVBUS_TRANSFER_FAILED, "the transfer to the target failed"},
    {DMTEVBUS_ABORTED, "the transfer to the target was aborted"},
    {DMTEVBUS_CONNECT_FAILED, "could not connect to the target's web server"},
    {DMTEVBUS_NOT_CREATED, "no connection to the target is open"},
}};

}  // namespace

std::string describeStatus(int32_t status) {
  for (const auto& entry : kLibraryStatuses) {
    if (entry.status == status) {
      return entry.sentence;
    }
  }
  if (status < 0) {
    return "the target refused the request with code " + std::to_string(status);
  }
  std::string sentence = "the HTTP library reported error " + std::to_string(status);
  // curl_easy_strerror is a plain table look-up that needs no initialised
  // library; values beyond its table are not valid CURLcode values at all.
  if (status < CURL_LAST) {
    sentence += std::string{" ("} + curl_easy_strerror(static_cast<CURLcode>(status)) + ")";
  }
  return sentence;
}

}  // namespace dmtevbus::cli
