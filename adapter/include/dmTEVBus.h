/* dmTEVBus: the bus adapter a motion-control host loads to reach one
 * networked target. Create once, call the six requests any number of times,
 * delete. Every function returns a signed 32-bit status; 0 is success. The
 * functions share one process-wide connection: call them from one thread at
 * a time. */
#ifndef DMTEVBUS_H
#define DMTEVBUS_H

#include <stdint.h>

/* The version of this header and of the library built with it; the root
 * CMakeLists.txt names the same version, and the build checks that both
 * agree. */
#define DMTEVBUS_VERSION_MAJOR 1
#define DMTEVBUS_VERSION_MINOR 2
#define DMTEVBUS_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(DMTEVBUS_BUILDING)
#    define DMTEVBUS_EXPORT __declspec(dllexport)
#  else
#    define DMTEVBUS_EXPORT __declspec(dllimport)
#  endif
#  define DMTEVBUS_CALL __stdcall
#else
#  if defined(DMTEVBUS_BUILDING)
#    define DMTEVBUS_EXPORT __attribute__((visibility("default")))
#  else
#    define DMTEVBUS_EXPORT
#  endif
#  define DMTEVBUS_CALL
#endif

/* Statuses the host can see besides 0. A target's own error code (from an
 * error document sent with an HTTP status below 300) and a positive libcurl
 * result code are passed through unchanged. */
#define DMTEVBUS_SUCCESS 0
#define DMTEVBUS_CREATE_FAILED (-1)          /* no host, no memory, no socket library or no port */
#define DMTEVBUS_TARGET_ERROR (-70229)       /* HTTP status of 300 or more, or a time-out */
#define DMTEVBUS_INVALID_VALUE (-77086)      /* body not built, or reply not decoded */
#define DMTEVBUS_TRANSFER_FAILED (-52003)    /* the transfer failed for another reason */
#define DMTEVBUS_ABORTED (-52023)            /* the transfer was aborted */
#define DMTEVBUS_CONNECT_FAILED (-52024)     /* no connection to the web server */
#define DMTEVBUS_NOT_CREATED 43              /* a request before create or after delete */

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the target's web server through its service locator (TCP 3580) and
 * opens the connection. hostName: host name or dotted IPv4 address. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusCreateInstance(const char* hostName);

/* Closes the connection. Always 0. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusDeleteInstance(void);

/* Reads the configuration value addressed by first/second. *value is written
 * only on success; a null value accepts any reply that is not an error. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusGetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t* value, uint8_t flag);

/* Writes the configuration value addressed by first/second. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSetConfigurationData(uint32_t first, uint32_t second,
                                                                   uint32_t value, uint8_t flag);

/* Starts a firmware download. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStartFirmwareDownload(uint32_t first);

/* Sends one block of count words; words may be null when count is 0. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusWriteFirmware(uint32_t first, uint32_t count,
                                                            const int32_t* words);

/* Ends a firmware download. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusStopFirmwareDownload(uint32_t first);

/* Asks whether the target accepts firmware: *supported becomes 1 or 0 on
 * success and is left alone otherwise. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSupportsFirmwareDownload(uint32_t first,
                                                                       uint8_t* supported);

/* The functions' types, for hosts that load the library at run time
 * (LoadLibrary and GetProcAddress, dlopen and dlsym) instead of linking it:
 *   dmTEVBusCreateInstanceFn create =
 *       (dmTEVBusCreateInstanceFn)GetProcAddress(library, "dmTEVBusCreateInstance"); */
typedef int32_t(DMTEVBUS_CALL* dmTEVBusCreateInstanceFn)(const char* hostName);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusDeleteInstanceFn)(void);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusGetConfigurationDataFn)(uint32_t first, uint32_t second,
                                                               uint32_t* value, uint8_t flag);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusSetConfigurationDataFn)(uint32_t first, uint32_t second,
                                                               uint32_t value, uint8_t flag);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusStartFirmwareDownloadFn)(uint32_t first);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusWriteFirmwareFn)(uint32_t first, uint32_t count,
                                                        const int32_t* words);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusStopFirmwareDownloadFn)(uint32_t first);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusSupportsFirmwareDownloadFn)(uint32_t first,
                                                                   uint8_t* supported);

#ifdef __cplusplus
}
#endif

#endif /* DMTEVBUS_H */
