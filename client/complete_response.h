// The step after every completed transfer: store the HTTP status, look for
// the target's error document, and decode the reply.
#pragma once

#include <cstdint>

#include "client/reply_decoders.h"
#include "client/target_connection.h"

namespace dmtevbus {

// Returns 0 (with *targetCode set to the target's code when the reply was an
// error document by the connection's rule, anyErrorLayout, to 0 otherwise), kStatusBadData for a
// reply that does not parse or decode, or libcurl's own result code when it refuses the
// response-code query.
int32_t completeResponse(TargetConnection& connection, const ResponseDecoder& decoder,
                         int32_t* targetCode);

}  // namespace dmtevbus
