// Refusals: the target's error codes, their HTTP statuses and the error
// document that carries them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dmtevbus::simulator {

// The digits after the minus sign begin with the HTTP status the code is
// sent under, so that a code read alone still tells the kind of refusal.
enum class ErrorCode : int32_t {
  kBadRequest = -40000,         // 400: the request itself could not be read
  kBadPath = -40001,            // 400: a path segment is not what it must be
  kBadBody = -40002,            // 400: the body is not what the resource takes
  kCountMismatch = -40003,      // 400: the block's words differ from its count
  kUnknownResource = -40401,    // 404: no such resource, or not with this method
  kNoSuchSlot = -40402,         // 404: the firmware address takes no firmware
  kNoDownloadStarted = -40901,  // 409: write or stop without a started download
  kRequestTimeout = -40801,     // 408: the request did not arrive in time
  kDownloadElsewhere = -40902,  // 409: another connection has the slot's download
  kImageTooLarge = -41301,      // 413: the image or the body is too large
  kPathTooLong = -41401,        // 414: the request line is too long
  kHeadTooLarge = -43101,       // 431: too many or too large header fields
  kStorageFailed = -50001,      // 500: a file could not be written
  kInternal = -50002,           // 500: anything else that went wrong
  kBusy = -50301,               // 503: no connection free for a new client
};

// The HTTP status a code is sent under.
int httpStatusOf(ErrorCode code);

// The error document for a code and a human message: the type tag first,
// laid out exactly as the target formats it.
std::string errorDocument(ErrorCode code, const std::string& message);

// Thrown by the configuration store and the firmware slots; the web
// resources turn it into an error document.
class TargetError : public std::runtime_error {
 public:
  TargetError(ErrorCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

}  // namespace dmtevbus::simulator
