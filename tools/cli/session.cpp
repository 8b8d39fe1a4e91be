#include "tools/cli/session.h"

#include <dmTEVBus.h>

#include <exception>

namespace dmtevbus::cli {

namespace {

// The library calls back through a C function; an exception must not cross
// it, so one from the display cancels the flash and is thrown again after.
struct ProgressCall {
  const Session::Progress* progress;
  std::exception_ptr failure;
};

int32_t DMTEVBUS_CALL onProgress(void* user, uint32_t wordsSent, uint32_t wordsTotal) {
  auto* call = static_cast<ProgressCall*>(user);
  try {
    return (*call->progress)(wordsSent, wordsTotal) ? 0 : 1;
  } catch (...) {
    call->failure = std::current_exception();
    return 1;
  }
}

}  // namespace

Session::~Session() {
  dmTEVBusCloseTarget(target_);
}

int32_t Session::open(const std::string& host, uint32_t timeoutMs) {
  dmTEVBusCloseTarget(target_);
  target_ = nullptr;
  return dmTEVBusOpenTarget(host.c_str(), timeoutMs, &target_);
}

int32_t Session::get(uint32_t first, uint32_t second, bool flag, uint32_t& value) {
  return dmTEVBusTargetGetConfigurationData(target_, first, second, &value, flag ? 1 : 0);
}

int32_t Session::set(uint32_t first, uint32_t second, uint32_t value, bool flag) {
  return dmTEVBusTargetSetConfigurationData(target_, first, second, value, flag ? 1 : 0);
}

int32_t Session::supportsFirmware(uint32_t first, bool& supported) {
  uint8_t answer = 0;
  int32_t status = dmTEVBusTargetSupportsFirmwareDownload(target_, first, &answer);
  if (status == DMTEVBUS_SUCCESS) {
    supported = answer != 0;
  }
  return status;
}

int32_t Session::flash(uint32_t first, const std::vector<int32_t>& words, uint32_t blockWords,
                       uint32_t retries, const Progress& progress) {
  ProgressCall call{&progress, nullptr};
  int32_t status = dmTEVBusTargetFlash(target_, first, static_cast<uint32_t>(words.size()),
                                       words.data(), blockWords, retries, onProgress, &call);
  if (call.failure) {
    std::rethrow_exception(call.failure);
  }
  return status;
}

int32_t Session::lastHttpStatus() const {
  return dmTEVBusTargetLastHttpStatus(target_);
}

}  // namespace dmtevbus::cli
