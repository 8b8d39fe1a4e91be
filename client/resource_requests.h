// The six requests to the target's web server, one REST request each, on the
// connection they are given. Each returns 0, the target's own error code, a
// negative status of client/status.h or a positive libcurl result code, and
// writes *httpStatus only once a transfer has completed. While no connection
// is open each returns kStatusNotCreated and writes and sends nothing. The
// one-byte answers (accepted, supported) receive 1 or 0, only on success.
#pragma once

#include <cstdint>

#include "client/target_connection.h"

namespace dmtevbus {

int32_t requestGetConfigurationData(TargetConnection& connection, uint32_t first, uint32_t second,
                                    bool flag, uint32_t* value, int32_t* httpStatus);
int32_t requestSetConfigurationData(TargetConnection& connection, uint32_t first, uint32_t second,
                                    bool flag, uint32_t value, int32_t* httpStatus);
int32_t requestStartFirmwareDownload(TargetConnection& connection, uint32_t first,
                                     uint8_t* accepted, int32_t* httpStatus);
int32_t requestWriteFirmware(TargetConnection& connection, uint32_t first, const int32_t* words,
                             uint32_t count, int32_t* httpStatus);
// The same request, the same bytes on the wire, with the body written
// straight from the words (client/word_array_text.h) rather than through
// cJSON's tree: no allocation per word, and a peak heap of about the text.
int32_t requestWriteFirmwareDirect(TargetConnection& connection, uint32_t first,
                                   const int32_t* words, uint32_t count, int32_t* httpStatus);
int32_t requestStopFirmwareDownload(TargetConnection& connection, uint32_t first, uint8_t* accepted,
                                    int32_t* httpStatus);
int32_t requestSupportsFirmwareDownload(TargetConnection& connection, uint32_t first,
                                        uint8_t* supported, int32_t* httpStatus);

}  // namespace dmtevbus
