/*
 * Finishes a transfer: stores the HTTP status in the connection and in the caller's slot, checks
 * the reply for an error document by the connection's rule, and only when there is none decodes
 * the reply through the decoder's functions.
 */
#include "client/complete_response.h"

#include <curl/curl.h>

#include "client/error_document.h"
#include "client/status.h"
#include "client/target_connection.h"

namespace dmtevbus {

int32_t completeResponse(TargetConnection& connection, const ResponseDecoder& decoder,
                         int32_t* targetCode) {
  *targetCode = 0;
  long responseCode = 0;
  const CURLcode result =
      curl_easy_getinfo(connection.easyHandle, CURLINFO_RESPONSE_CODE, &responseCode);
  if (result != CURLE_OK) {
    // libcurl's own code goes back through refusedCallStatus, and the HTTP status is left
    // unwritten.
    return refusedCallStatus(result);
  }
  connection.responseCode = static_cast<int32_t>(responseCode);
  // Any status, 404 and 500 included, is judged by the caller, not here.
  *decoder.httpStatus = connection.responseCode;

  int32_t code = 0;
  const bool refused = connection.anyErrorLayout ? readAnyErrorDocument(connection.reply, &code)
                                                 : readErrorDocument(connection.reply, &code);
  if (refused) {
    *targetCode = code;
    return kStatusSuccess;
  }
  if (decoder.value == nullptr) {
    return kStatusSuccess;
  }
  // A reply that does not parse returns kStatusBadData without calling dispose; a parsed tree is
  // disposed whatever the decode returned.
  cJSON* tree = decoder.parse(connection.reply, connection.replyLength);
  if (tree == nullptr) {
    return kStatusBadData;
  }
  const int32_t status = decoder.decode(tree, decoder.value);
  decoder.dispose(tree);
  return status;
}

}  // namespace dmtevbus
