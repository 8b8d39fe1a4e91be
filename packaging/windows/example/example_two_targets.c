/* Flashes one firmware image to two targets at once, a thread and a handle
 * for each, and shows each download's progress:
 *   example_two_targets <image.bin> <first> <target A> <target B>
 * The image is a whole number of 32-bit little-endian words. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "dmTEVBus.h"

/* The open, and then each request, may take this long at most. */
#define EXAMPLE_TIME_LIMIT_MS 5000u
/* Downloads started again after a failed one. */
#define EXAMPLE_RETRIES 2u

typedef struct Download {
  const char* host;
  uint32_t first;
  const int32_t* words;
  uint32_t count;
  int lastTenth; /* the progress shown last, in tenths */
  int32_t status;
} Download;

/* Shows every tenth of the way; returning non-zero would cancel. */
static int32_t DMTEVBUS_CALL showProgress(void* user, uint32_t wordsSent, uint32_t wordsTotal) {
  Download* download = (Download*)user;
  int tenth = wordsTotal == 0 ? 10 : (int)((uint64_t)wordsSent * 10u / wordsTotal);
  if (tenth != download->lastTenth) {
    download->lastTenth = tenth;
    printf("%s: %d%%\n", download->host, tenth * 10);
    fflush(stdout);
  }
  return 0;
}

/* A thread per target: each has a handle of its own, so the two downloads
 * run side by side. */
static DWORD WINAPI flashTarget(LPVOID parameter) {
  Download* download = (Download*)parameter;
  dmTEVBusTarget* target = NULL;
  download->status = dmTEVBusOpenTarget(download->host, EXAMPLE_TIME_LIMIT_MS, &target);
  if (download->status == DMTEVBUS_SUCCESS) {
    download->status =
        dmTEVBusTargetFlash(target, download->first, download->count, download->words, 0,
                            EXAMPLE_RETRIES, showProgress, download);
    dmTEVBusCloseTarget(target);
  }
  return 0;
}

/* Reads the image into words; NULL (and a message) if it cannot. */
static int32_t* readImage(const char* path, uint32_t* count) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    return NULL;
  }
  unsigned char* bytes = NULL;
  size_t size = 0;
  size_t capacity = 0;
  for (;;) {
    if (size == capacity) {
      capacity = capacity == 0 ? 65536 : capacity * 2;
      unsigned char* larger = (unsigned char*)realloc(bytes, capacity);
      if (larger == NULL) {
        break;
      }
      bytes = larger;
    }
    size_t got = fread(bytes + size, 1, capacity - size, file);
    size += got;
    if (got == 0) {
      break;
    }
  }
  int failed = ferror(file) || size == capacity;
  fclose(file);
  if (failed || size == 0 || size % 4 != 0 || size / 4 != (uint32_t)(size / 4)) {
    fprintf(stderr, "cannot read %s as an image of 32-bit words\n", path);
    free(bytes);
    return NULL;
  }
  int32_t* words = (int32_t*)malloc(size);
  if (words == NULL) {
    fprintf(stderr, "no memory for %s\n", path);
    free(bytes);
    return NULL;
  }
  for (size_t i = 0; i < size / 4; ++i) {
    const unsigned char* b = bytes + i * 4;
    uint32_t word =
        (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    memcpy(&words[i], &word, sizeof word);
  }
  free(bytes);
  *count = (uint32_t)(size / 4);
  return words;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: example_two_targets <image.bin> <first> <target A> <target B>\n");
    return 2;
  }
  uint32_t count = 0;
  int32_t* words = readImage(argv[1], &count);
  if (words == NULL) {
    return 2;
  }
  Download downloads[2];
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    Download download = {argv[3 + i],     (uint32_t)strtoul(argv[2], NULL, 0), words, count, -1,
                         DMTEVBUS_SUCCESS};
    downloads[i] = download;
  }
  int started = 0;
  for (; started < 2; ++started) {
    threads[started] = CreateThread(NULL, 0, flashTarget, &downloads[started], 0, NULL);
    if (threads[started] == NULL) {
      fprintf(stderr, "cannot start a thread for %s\n", downloads[started].host);
      break;
    }
  }
  if (started > 0) {
    WaitForMultipleObjects((DWORD)started, threads, TRUE, INFINITE);
  }
  int failures = started == 2 ? 0 : 1;
  for (int i = 0; i < started; ++i) {
    CloseHandle(threads[i]);
    const Download* download = &downloads[i];
    if (download->status == DMTEVBUS_SUCCESS) {
      printf("%s: flashed %lu words\n", download->host, (unsigned long)download->count);
    } else {
      fprintf(stderr, "%s: %s (%s, %ld)\n", download->host, dmTEVBusStatusText(download->status),
              dmTEVBusStatusName(download->status), (long)download->status);
      ++failures;
    }
  }
  free(words);
  return failures == 0 ? 0 : 1;
}
