/* dmTEVBus: the bus adapter a motion-control host loads to reach networked
 * targets. Every function returns a signed 32-bit status (0 is success)
 * unless its comment says otherwise.
 *
 * Two ways in, usable side by side:
 * - The eight functions from dmTEVBusCreateInstance to
 *   dmTEVBusSupportsFirmwareDownload act on the process's one default
 *   target. Create once, call the six requests any number of times, delete.
 *   They wait without a time limit of their own. Call them from one thread
 *   at a time.
 * - A target handle (dmTEVBusOpenTarget) is one target of its own, with a
 *   time limit for each request. Any number may be open at once, and calls
 *   on different handles may run on different threads at the same time; a
 *   target that stalls never delays a call on another. One handle serves
 *   one call at a time: a call that comes while another call on the same
 *   handle runs returns DMTEVBUS_TARGET_BUSY at once and changes nothing.
 *
 * The default target and the handles are independent: a host may use the
 * eight functions on one thread while others use handles. */
#ifndef DMTEVBUS_H
#define DMTEVBUS_H

#include <stdint.h>

/* The version of this header and of the library built with it; the root
 * CMakeLists.txt names the same version, and the build checks that both
 * agree. */
#define DMTEVBUS_VERSION_MAJOR 1
#define DMTEVBUS_VERSION_MINOR 4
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
#define DMTEVBUS_TARGET_ERROR (-70229)       /* HTTP status of 300 or more (or, from the eight,
                                                a time-out) */
#define DMTEVBUS_INVALID_VALUE (-77086)      /* body not built, or reply not decoded */
#define DMTEVBUS_TRANSFER_FAILED (-52003)    /* the transfer failed for another reason */
#define DMTEVBUS_ABORTED (-52023)            /* the transfer was aborted */
#define DMTEVBUS_CONNECT_FAILED (-52024)     /* no connection to the web server */
#define DMTEVBUS_NOT_CREATED 43              /* a request before create or after delete, or
                                                on a null target */

/* Statuses of the target handles (from the eight the same numbers are a
 * target's own codes). The one exception is DMTEVBUS_TARGET_BUSY, which the
 * eight return too when a second thread calls them while one call still
 * runs: that call sends nothing (DeleteInstance then closes nothing). */
#define DMTEVBUS_TIMED_OUT (-52007)          /* the request passed the target's time limit; it
                                                may still have been carried out */
#define DMTEVBUS_TARGET_BUSY (-52030)        /* another call on the same target is running */
#define DMTEVBUS_NO_LOCATOR (-52031)         /* no service locator answered at the host */
#define DMTEVBUS_NO_WEB_SERVER (-52032)      /* the locator named no web-server port */
#define DMTEVBUS_HOST_NOT_FOUND (-52033)     /* the host name does not resolve */
#define DMTEVBUS_BAD_HOST_TEXT (-52034)      /* neither a host name nor a dotted IPv4 address */
#define DMTEVBUS_IPV6_NOT_SUPPORTED (-52035) /* an IPv6 address: not supported */
#define DMTEVBUS_OUT_OF_MEMORY (-52036)      /* memory for the target ran out */
#define DMTEVBUS_FIRMWARE_NOT_SUPPORTED (-52037) /* the target takes no firmware for first */
#define DMTEVBUS_DOWNLOAD_REFUSED (-52038) /* the target answered false to a start or stop */
#define DMTEVBUS_TARGET_REFUSED (-52039)   /* an error document without a usable code of its own */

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

/* Target handles. */
typedef struct dmTEVBusTarget dmTEVBusTarget; /* opaque */
/* Called with 0 after each start of a download and after each block; return
 * 0 to go on, anything else to cancel. */
typedef int32_t(DMTEVBUS_CALL* dmTEVBusProgress)(void* user, uint32_t wordsSent,
                                                 uint32_t wordsTotal);

/* Finds the target's web server as dmTEVBusCreateInstance does and opens a
 * connection of its own. hostName: a host name, four decimal numbers 0-255
 * without leading zeros, or "" for this machine. timeoutMs bounds the whole
 * open and then each request (0: no limit of its own). The system's look-up
 * of a host name, once at open, is not bounded by it: give an address where
 * that matters. After the open every request goes to the address found
 * then, with no look-up of its own, so a stalled resolver cannot outlast a
 * request's limit (the URL and Host header still name the host as given).
 * *target is the new handle, or null on failure; a null target gives
 * DMTEVBUS_NOT_CREATED. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusOpenTarget(const char* hostName, uint32_t timeoutMs,
                                                         dmTEVBusTarget** target);
/* Closes the connection and frees the handle. 0, also for a null target. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusCloseTarget(dmTEVBusTarget* target);
/* The time limit of later requests (0: none of its own). */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusSetTargetTimeout(dmTEVBusTarget* target,
                                                               uint32_t timeoutMs);
/* The six requests, as the eight functions above do them, except that a
 * refusal is never success: a start or stop answered false gives
 * DMTEVBUS_DOWNLOAD_REFUSED, and an error document in any JSON layout fails
 * the call with its code when that is a whole non-zero number, else with
 * DMTEVBUS_TARGET_REFUSED. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetGetConfigurationData(dmTEVBusTarget* target,
                                                                         uint32_t first,
                                                                         uint32_t second,
                                                                         uint32_t* value,
                                                                         uint8_t flag);
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetSetConfigurationData(dmTEVBusTarget* target,
                                                                         uint32_t first,
                                                                         uint32_t second,
                                                                         uint32_t value,
                                                                         uint8_t flag);
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL
dmTEVBusTargetSupportsFirmwareDownload(dmTEVBusTarget* target, uint32_t first, uint8_t* supported);
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetStartFirmwareDownload(dmTEVBusTarget* target,
                                                                          uint32_t first);
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetWriteFirmware(dmTEVBusTarget* target,
                                                                  uint32_t first, uint32_t count,
                                                                  const int32_t* words);
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetStopFirmwareDownload(dmTEVBusTarget* target,
                                                                         uint32_t first);
/* The whole download, as dmTEVBusTargetFlashEx below with blockWords,
 * retries and the default wait, and no report: progress (may be null) is
 * called with 0 once each download has started and after each block; one
 * that returns non-zero ends the flash at once with DMTEVBUS_ABORTED,
 * without a further block or a stop. */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetFlash(dmTEVBusTarget* target, uint32_t first,
                                                          uint32_t count, const int32_t* words,
                                                          uint32_t blockWords, uint32_t retries,
                                                          dmTEVBusProgress progress, void* user);
/* Where a flash stands or ended. */
#define DMTEVBUS_STAGE_SUPPORTS 1u /* asking whether the target takes firmware */
#define DMTEVBUS_STAGE_START 2u
#define DMTEVBUS_STAGE_WRITE 3u
#define DMTEVBUS_STAGE_STOP 4u
#define DMTEVBUS_STAGE_DONE 5u /* the stop succeeded: the target holds the image */

typedef struct dmTEVBusFlashStep {
  uint32_t attempt;    /* 1 for the first download, 2 for the first retry, ...; 0 before any start */
  uint32_t stage;      /* DMTEVBUS_STAGE_... */
  uint32_t wordsSent;  /* words the target has acknowledged in this download */
  uint32_t wordsTotal;
  int32_t status;      /* 0, or the status of the request that just failed */
  int32_t httpStatus;  /* the HTTP status of the reply just read (after a block or a failed
                          request), 0 if none came and as a stage begins */
} dmTEVBusFlashStep;
/* Called as each stage begins, after each block, and when a request fails;
 * return 0 to go on, anything else to cancel (DMTEVBUS_ABORTED, no further block, no stop).
 * Cancelling at a failed request's step saves the wait before a retry; at
 * DMTEVBUS_STAGE_DONE there is nothing left to cancel. */
typedef int32_t(DMTEVBUS_CALL* dmTEVBusFlashObserver)(void* user, const dmTEVBusFlashStep* step);

typedef struct dmTEVBusFlashOptions {
  uint32_t size;         /* sizeof(dmTEVBusFlashOptions); later versions only append fields */
  uint32_t blockWords;   /* 0: 256 */
  uint32_t retries;      /* downloads started again after a failed one */
  uint32_t retryDelayMs; /* the wait before the first retry, doubled before each later one; 0: the library's default */
  dmTEVBusFlashObserver observer; /* may be null */
  void* user;
} dmTEVBusFlashOptions;

typedef struct dmTEVBusFlashReport {
  uint32_t size;         /* the caller sets sizeof(dmTEVBusFlashReport) */
  int32_t status;        /* what the call returned */
  uint32_t attempts;     /* downloads started */
  uint32_t stage;        /* where the flash ended: DMTEVBUS_STAGE_DONE on success */
  uint32_t wordsSent;    /* acknowledged in the last download */
  int32_t firstFailure;  /* the status of the first request that failed, 0 if none did */
  int32_t firstFailureHttpStatus;
  uint32_t firstFailureStage;
  uint32_t milliseconds; /* the whole flash */
} dmTEVBusFlashReport;

/* The whole download, with options (null: defaults) and a report (may be null).
 * Asks once whether the target takes firmware for first
 * (DMTEVBUS_FIRMWARE_NOT_SUPPORTED if not), starts, sends count words in
 * blocks and stops; count 0 or null words is DMTEVBUS_INVALID_VALUE with
 * nothing sent. After a failed block or stop it waits and starts the whole
 * download again, up to retries times: the first wait is retryDelayMs (by
 * default 250 ms, or the target's limit when the failed request passed it),
 * each later one twice the one before, none past 5 s or the target's limit
 * if that is longer. A block is never sent twice within one download, and no
 * stop follows a failed block. The first start's failure ends the flash; in
 * a retry a failed start is that attempt's failure (the target may still be
 * busy), unless it was answered false. The status is the last attempt's;
 * the report's firstFailure fields tell the first cause. A size in options
 * or report smaller than this version's struct is DMTEVBUS_INVALID_VALUE
 * (such a report is not written). */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetFlashEx(dmTEVBusTarget* target, uint32_t first,
                                                            uint32_t count, const int32_t* words,
                                                            const dmTEVBusFlashOptions* options,
                                                            dmTEVBusFlashReport* report);
/* The HTTP status of the last request's reply, 0 if none came (or for a
 * null target). */
DMTEVBUS_EXPORT int32_t DMTEVBUS_CALL dmTEVBusTargetLastHttpStatus(const dmTEVBusTarget* target);

/* Words for any status: a short name such as "timed-out" and a sentence.
 * Never null; the texts are static and may be used from any thread. */
DMTEVBUS_EXPORT const char* DMTEVBUS_CALL dmTEVBusStatusName(int32_t status);
DMTEVBUS_EXPORT const char* DMTEVBUS_CALL dmTEVBusStatusText(int32_t status);

/* The functions' types, for hosts that load the library at run time
 * (LoadLibrary and GetProcAddress, dlopen and dlsym) instead of linking it,
 * through void (*)(void) so that -Wcast-function-type knows the cast is meant:
 *   typedef void (*AnyFunction)(void);
 *   dmTEVBusCreateInstanceFn create = (dmTEVBusCreateInstanceFn)(AnyFunction)GetProcAddress(
 *       library, "dmTEVBusCreateInstance"); */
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
typedef int32_t(DMTEVBUS_CALL* dmTEVBusOpenTargetFn)(const char*, uint32_t, dmTEVBusTarget**);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusCloseTargetFn)(dmTEVBusTarget*);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusSetTargetTimeoutFn)(dmTEVBusTarget*, uint32_t);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetGetConfigurationDataFn)(dmTEVBusTarget*, uint32_t,
                                                                     uint32_t, uint32_t*, uint8_t);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetSetConfigurationDataFn)(dmTEVBusTarget*, uint32_t,
                                                                     uint32_t, uint32_t, uint8_t);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetSupportsFirmwareDownloadFn)(dmTEVBusTarget*,
                                                                         uint32_t, uint8_t*);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetStartFirmwareDownloadFn)(dmTEVBusTarget*, uint32_t);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetWriteFirmwareFn)(dmTEVBusTarget*, uint32_t, uint32_t,
                                                              const int32_t*);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetStopFirmwareDownloadFn)(dmTEVBusTarget*, uint32_t);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetFlashFn)(dmTEVBusTarget*, uint32_t, uint32_t,
                                                      const int32_t*, uint32_t, uint32_t,
                                                      dmTEVBusProgress, void*);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetFlashExFn)(dmTEVBusTarget*, uint32_t, uint32_t,
                                                        const int32_t*,
                                                        const dmTEVBusFlashOptions*,
                                                        dmTEVBusFlashReport*);
typedef int32_t(DMTEVBUS_CALL* dmTEVBusTargetLastHttpStatusFn)(const dmTEVBusTarget*);
typedef const char*(DMTEVBUS_CALL* dmTEVBusStatusNameFn)(int32_t);
typedef const char*(DMTEVBUS_CALL* dmTEVBusStatusTextFn)(int32_t);

#ifdef __cplusplus
}
#endif

#endif /* DMTEVBUS_H */
