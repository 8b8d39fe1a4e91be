#include "tools/simulator/state/target_error.h"

#include "tools/simulator/log.h"

namespace dmtevbus::simulator {

int httpStatusOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::kBadRequest:
    case ErrorCode::kBadPath:
    case ErrorCode::kBadBody:
    case ErrorCode::kCountMismatch:
      return 400;
    case ErrorCode::kUnknownResource:
    case ErrorCode::kNoSuchSlot:
      return 404;
    case ErrorCode::kRequestTimeout:
      return 408;
    case ErrorCode::kNoDownloadStarted:
    case ErrorCode::kDownloadElsewhere:
      return 409;
    case ErrorCode::kImageTooLarge:
      return 413;
    case ErrorCode::kPathTooLong:
      return 414;
    case ErrorCode::kHeadTooLarge:
      return 431;
    case ErrorCode::kBusy:
      return 503;
    case ErrorCode::kStorageFailed:
    case ErrorCode::kInternal:
      break;
  }
  return 500;
}

std::string errorDocument(ErrorCode code, const std::string& message) {
  // Written by hand: the layout (line feeds, three blanks, one blank after
  // each colon) is part of how clients recognise the document.
  return "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": " +
         std::to_string(static_cast<int32_t>(code)) + ",\n   \"message\": " + quoted(message) +
         "\n}";
}

}  // namespace dmtevbus::simulator
