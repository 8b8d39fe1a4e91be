// The step after every completed transfer: store the HTTP status, look for
// the target's error document, and decode the reply.
#pragma once

#include <cstdint>

#include "client/reply_decoders.h"

namespace dmtevbus {

// Returns 0 (with targetErrorCode set when the reply was an error document),
// kStatusBadData for a reply that does not parse or decode, or libcurl's own
// result code when it refuses the response-code query.
int32_t completeResponse(const ResponseDecoder& decoder);

}  // namespace dmtevbus
