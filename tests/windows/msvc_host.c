/* A host as Microsoft's compiler builds it: imports as its ABI names them
 * (on 32-bit stdcall decorated, _dmTEVBusCreateInstance@4), linked with
 * Microsoft's linker conventions against dmTEVBus.lib and the header as
 * shipped. It needs no C runtime: its own entry point and four kernel32
 * functions.
 * Usage: msvc_host <target address> <anything else is ignored> */
#include <dmTEVBus.h>

/* The four kernel32 imports are declared here, with dllimport so the calls go through the import
   table, instead of including a Windows header. */
typedef void* Handle;
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

/* -11 converted to unsigned long is the standard-output selector that GetStdHandle expects. */
static const unsigned long kStandardOutput = (unsigned long)-11;

/* Measures the text by hand because there is no strlen without a C runtime; the write's outcome is
   not checked. */
static void say(const char* text) {
  unsigned long length = 0;
  unsigned long written = 0;
  while (text[length] != '\0') {
    ++length;
  }
  WriteFile(GetStdHandle(kStandardOutput), text, length, &written, 0);
}

/* Builds digits backwards from the end of a 16-byte buffer. The magnitude is taken in unsigned
   arithmetic, so the most negative long converts too. For -305: magnitude 305, digits 5, 0, 3 are
   written right to left, then '-' goes in front, and say prints from the first byte used. */
static void sayNumber(long number) {
  char digits[16];
  int at = 15;
  unsigned long magnitude = number < 0 ? 0ul - (unsigned long)number : (unsigned long)number;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) {
    digits[--at] = '-';
  }
  say(digits + at);
}

static int failures = 0;

/* Prints one line per check, such as "ok      get 3/17: 0", with the status as a number in either
   case, and counts each mismatch toward the exit code. */
static void expect(const char* what, int32_t status, int32_t expected) {
  say(status == expected ? "ok      " : "FAILED  ");
  say(what);
  say(": ");
  sayNumber(status);
  say("\r\n");
  if (status != expected) {
    ++failures;
  }
}

/* The flash's observer, called back across the ABI: counts the steps and
 * keeps the last stage seen. */
static uint32_t observedSteps = 0;
static uint32_t lastStage = 0;

/* user is the address of observedSteps, set in the options below, so each step increments that
   counter; lastStage keeps only the latest stage. */
static int32_t DMTEVBUS_CALL observeFlash(void* user, const dmTEVBusFlashStep* step) {
  ++*(uint32_t*)user;
  lastStage = step->stage;
  return 0;
}

/* The first argument: the program's name may be quoted, arguments are not. */
static char* targetAddress(char* line) {
  char* address;
  if (*line == '"') {
    for (++line; *line != '\0' && *line != '"'; ++line) {
    }
    if (*line == '"') {
      ++line;
    }
  }
  for (; *line != '\0' && *line != ' ' && *line != '\t'; ++line) {
  }
  for (; *line == ' ' || *line == '\t'; ++line) {
  }
  address = line;
  for (; *line != '\0' && *line != ' ' && *line != '\t'; ++line) {
  }
  *line = '\0';
  return address;
}

/* Entry point used in place of main. It runs the instance API (create, configuration, firmware,
   delete), then the handle API on the same address, and ends through ExitProcess with 1 if any
   check failed. */
void __cdecl hostMain(void) {
  /* Holds a negative number and the largest and smallest 32-bit values, to check that words cross
     the ABI unchanged. */
  static const int32_t kWords[4] = {1, -2, 0x7fffffff, (int32_t)0x80000000u};
  char* address = targetAddress(GetCommandLineA());
  uint32_t value = 0;
  uint8_t supported = 0;
  dmTEVBusTarget* target = 0;
  if (*address == '\0') {
    say("usage: msvc_host <target address>\r\n");
    ExitProcess(2);
  }
  /* Before create, an instance call is refused with DMTEVBUS_NOT_CREATED. */
  expect("request before create", dmTEVBusGetConfigurationData(3, 17, &value, 1),
         DMTEVBUS_NOT_CREATED);
  expect("create", dmTEVBusCreateInstance(address), DMTEVBUS_SUCCESS);
  expect("set 3/17 to 4000000000", dmTEVBusSetConfigurationData(3, 17, 4000000000u, 1),
         DMTEVBUS_SUCCESS);
  expect("get 3/17", dmTEVBusGetConfigurationData(3, 17, &value, 1), DMTEVBUS_SUCCESS);
  /* The comparison becomes a status so expect can report it; 4000000000 is above the largest
     int32_t, so the value must come back as unsigned. */
  expect("value read back is 4000000000", value == 4000000000u ? 0 : 1, 0);
  expect("supports 0", dmTEVBusSupportsFirmwareDownload(0, &supported), DMTEVBUS_SUCCESS);
  expect("firmware 0 is supported", supported, 1);
  expect("start 0", dmTEVBusStartFirmwareDownload(0), DMTEVBUS_SUCCESS);
  expect("write 4 words to 0", dmTEVBusWriteFirmware(0, 4, kWords), DMTEVBUS_SUCCESS);
  expect("stop 0", dmTEVBusStopFirmwareDownload(0), DMTEVBUS_SUCCESS);
  expect("start 99, no slot", dmTEVBusStartFirmwareDownload(99), DMTEVBUS_TARGET_ERROR);
  expect("delete", dmTEVBusDeleteInstance(), DMTEVBUS_SUCCESS);
  /* After delete, instance calls are refused again as not created. */
  expect("request after delete", dmTEVBusStopFirmwareDownload(0), DMTEVBUS_NOT_CREATED);
  expect("open a target handle", dmTEVBusOpenTarget(address, 10000, &target), DMTEVBUS_SUCCESS);
  expect("set 3/18 through the handle", dmTEVBusTargetSetConfigurationData(target, 3, 18, 77, 1),
         DMTEVBUS_SUCCESS);
  value = 0;
  expect("get 3/18 through the handle",
         dmTEVBusTargetGetConfigurationData(target, 3, 18, &value, 1), DMTEVBUS_SUCCESS);
  expect("value read back is 77", value == 77u ? 0 : 1, 0);
  /* The handle keeps the HTTP status of its last request, here 200 from the get just made. */
  expect("last HTTP status", dmTEVBusTargetLastHttpStatus(target), 200);
  {
    /* Field by field: without a C runtime there is no memset to clear them. */
    dmTEVBusFlashOptions options;
    dmTEVBusFlashReport report;
    /* size tells the library how large the caller's structure is; the report's own size is later
       checked to come back unchanged. */
    options.size = sizeof options;
    /* With 3 words a block, the 4 words go as two blocks, 3 then 1, which gives the seven steps
       counted below. */
    options.blockWords = 3;
    options.retries = 0;
    options.retryDelayMs = 0;
    options.observer = observeFlash;
    options.user = &observedSteps;
    report.size = sizeof report;
    expect("flash 4 words to 0 with options and a report",
           dmTEVBusTargetFlashEx(target, 0, 4, kWords, &options, &report), DMTEVBUS_SUCCESS);
    /* supports, start, write, two blocks, stop, done */
    expect("observer steps", (int32_t)observedSteps, 7);
    expect("last stage seen", (int32_t)lastStage, DMTEVBUS_STAGE_DONE);
    expect("report: attempts", (int32_t)report.attempts, 1);
    expect("report: stage", (int32_t)report.stage, DMTEVBUS_STAGE_DONE);
    expect("report: words sent", (int32_t)report.wordsSent, 4);
    expect("report: size kept", (int32_t)report.size, (int32_t)sizeof report);
    /* A download of zero words is refused as an invalid value, even with null options and report. */
    expect("flash of no words", dmTEVBusTargetFlashEx(target, 0, 0, kWords, 0, 0),
           DMTEVBUS_INVALID_VALUE);
  }
  expect("the name of -52007 starts with t", dmTEVBusStatusName(DMTEVBUS_TIMED_OUT)[0], 't');
  expect("close the handle", dmTEVBusCloseTarget(target), DMTEVBUS_SUCCESS);
  /* Never returns: with no C runtime there is nothing to return to, so the process ends here with
     the result. */
  ExitProcess(failures == 0 ? 0 : 1);
}
