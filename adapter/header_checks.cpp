// What the public header promises beside the functions, checked where the
// library is built: a version that disagrees with the project's or a
// function type that disagrees with its function fails the build.
#include <type_traits>

#include "adapter/include/dmTEVBus.h"

// DMTEVBUS_PROJECT_VERSION_MAJOR, _MINOR and _PATCH must be defined by the build; this file fails
// to compile without them, and with them a header edited without the project version, or the
// reverse, stops the build here.
static_assert(DMTEVBUS_VERSION_MAJOR == DMTEVBUS_PROJECT_VERSION_MAJOR &&
                  DMTEVBUS_VERSION_MINOR == DMTEVBUS_PROJECT_VERSION_MINOR &&
                  DMTEVBUS_VERSION_PATCH == DMTEVBUS_PROJECT_VERSION_PATCH,
              "the header's DMTEVBUS_VERSION_* differ from the version in CMakeLists.txt");

// A host that calls through the wrong type corrupts its stack (stdcall
// callers and callees must agree on the argument bytes).
static_assert(std::is_same_v<dmTEVBusCreateInstanceFn, decltype(&dmTEVBusCreateInstance)>);
// Each check compares the whole pointer type, with its return and parameter types and
// DMTEVBUS_CALL where the platform distinguishes calling conventions, so a typedef left behind
// after a function's signature changes is caught here rather than in a host.
static_assert(std::is_same_v<dmTEVBusDeleteInstanceFn, decltype(&dmTEVBusDeleteInstance)>);
static_assert(
    std::is_same_v<dmTEVBusGetConfigurationDataFn, decltype(&dmTEVBusGetConfigurationData)>);
static_assert(
    std::is_same_v<dmTEVBusSetConfigurationDataFn, decltype(&dmTEVBusSetConfigurationData)>);
static_assert(
    std::is_same_v<dmTEVBusStartFirmwareDownloadFn, decltype(&dmTEVBusStartFirmwareDownload)>);
static_assert(std::is_same_v<dmTEVBusWriteFirmwareFn, decltype(&dmTEVBusWriteFirmware)>);
static_assert(
    std::is_same_v<dmTEVBusStopFirmwareDownloadFn, decltype(&dmTEVBusStopFirmwareDownload)>);
static_assert(std::is_same_v<dmTEVBusSupportsFirmwareDownloadFn,
                             decltype(&dmTEVBusSupportsFirmwareDownload)>);
// The handle functions' typedefs omit parameter names; only the types take part in the comparison.
static_assert(std::is_same_v<dmTEVBusOpenTargetFn, decltype(&dmTEVBusOpenTarget)>);
static_assert(std::is_same_v<dmTEVBusCloseTargetFn, decltype(&dmTEVBusCloseTarget)>);
static_assert(std::is_same_v<dmTEVBusSetTargetTimeoutFn, decltype(&dmTEVBusSetTargetTimeout)>);
static_assert(std::is_same_v<dmTEVBusTargetGetConfigurationDataFn,
                             decltype(&dmTEVBusTargetGetConfigurationData)>);
static_assert(std::is_same_v<dmTEVBusTargetSetConfigurationDataFn,
                             decltype(&dmTEVBusTargetSetConfigurationData)>);
static_assert(std::is_same_v<dmTEVBusTargetSupportsFirmwareDownloadFn,
                             decltype(&dmTEVBusTargetSupportsFirmwareDownload)>);
static_assert(std::is_same_v<dmTEVBusTargetStartFirmwareDownloadFn,
                             decltype(&dmTEVBusTargetStartFirmwareDownload)>);
static_assert(
    std::is_same_v<dmTEVBusTargetWriteFirmwareFn, decltype(&dmTEVBusTargetWriteFirmware)>);
static_assert(std::is_same_v<dmTEVBusTargetStopFirmwareDownloadFn,
                             decltype(&dmTEVBusTargetStopFirmwareDownload)>);
// The flash typedefs name the options, report and progress types, so a change to any of these
// pointer types in one place and not the other fails here.
static_assert(std::is_same_v<dmTEVBusTargetFlashFn, decltype(&dmTEVBusTargetFlash)>);
static_assert(std::is_same_v<dmTEVBusTargetFlashExFn, decltype(&dmTEVBusTargetFlashEx)>);
static_assert(
    std::is_same_v<dmTEVBusTargetLastHttpStatusFn, decltype(&dmTEVBusTargetLastHttpStatus)>);
// These two return const char*, not a status, and the check holds them to that as well.
static_assert(std::is_same_v<dmTEVBusStatusNameFn, decltype(&dmTEVBusStatusName)>);
static_assert(std::is_same_v<dmTEVBusStatusTextFn, decltype(&dmTEVBusStatusText)>);
