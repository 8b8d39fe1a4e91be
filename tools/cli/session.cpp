/*
 * Wraps one library target handle, and each request passes that handle straight to the library and
 * returns its status unchanged. open must come first; it closes any earlier handle before asking
 * for a new one. flash fills in the library's option and report structures and sends each step
 * through the C callback onStep to the caller's Observer. Any exception the Observer throws is
 * rethrown only after the library call has returned.
 */
#include "tools/cli/session.h"

#include <dmTEVBus.h>

#include <exception>

namespace dmtevbus::cli {

namespace {

// The library calls back through a C function; an exception must not cross
// it, so one from the display cancels the flash and is thrown again after.
struct ObserverCall {
  const Session::Observer* observer;
  std::exception_ptr failure;
};

int32_t DMTEVBUS_CALL onStep(void* user, const dmTEVBusFlashStep* step) {
  auto* call = static_cast<ObserverCall*>(user);
  try {
    // An Observer answer of true gives 0, so the download goes on; false gives 1, which cancels
    // it.
    return (*call->observer)(*step) ? 0 : 1;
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
  // target_ is cleared before opening, so the handle just closed is never kept, whatever the open
  // leaves behind.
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
    // supported is written only on success; on any other status it keeps the caller's value.
    supported = answer != 0;
  }
  return status;
}

int32_t Session::flash(uint32_t first, const std::vector<int32_t>& words, uint32_t blockWords,
                       uint32_t retries, const Observer& observer, dmTEVBusFlashReport& report) {
  ObserverCall call{&observer, nullptr};
  // Value-initialised, so every option not set below stays zero.
  dmTEVBusFlashOptions options{};
  options.size = sizeof options;
  options.blockWords = blockWords;
  options.retries = retries;
  options.observer = onStep;
  options.user = &call;
  // Reset on each call, so nothing from an earlier flash shows in this one's report.
  report = dmTEVBusFlashReport{};
  report.size = sizeof report;
  int32_t status = dmTEVBusTargetFlashEx(target_, first, static_cast<uint32_t>(words.size()),
                                         words.data(), &options, &report);
  // Rethrown here, once the C call is over, so the exception never passes through the library.
  if (call.failure) {
    std::rethrow_exception(call.failure);
  }
  return status;
}

int32_t Session::lastHttpStatus() const {
  return dmTEVBusTargetLastHttpStatus(target_);
}

}  // namespace dmtevbus::cli
