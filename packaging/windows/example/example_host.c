/* Reads one configuration value of a target and prints it:
 *   example_host <target host name or address> <first> <second>
 * The target gets a handle with a time limit: a target that stops answering
 * ends the request with DMTEVBUS_TIMED_OUT instead of holding the program. */
#include <stdio.h>
#include <stdlib.h>

#include "dmTEVBus.h"

/* The open, and then each request, may take this long at most. */
#define EXAMPLE_TIME_LIMIT_MS 5000u

static int fail(const char* what, int32_t status) {
  fprintf(stderr, "%s: %s (%s, %ld)\n", what, dmTEVBusStatusText(status),
          dmTEVBusStatusName(status), (long)status);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: example_host <target> <first> <second>\n");
    return 2;
  }
  dmTEVBusTarget* target = NULL;
  int32_t status = dmTEVBusOpenTarget(argv[1], EXAMPLE_TIME_LIMIT_MS, &target);
  if (status != DMTEVBUS_SUCCESS) {
    return fail(argv[1], status);
  }
  uint32_t first = (uint32_t)strtoul(argv[2], NULL, 0);
  uint32_t second = (uint32_t)strtoul(argv[3], NULL, 0);
  uint32_t value = 0;
  status = dmTEVBusTargetGetConfigurationData(target, first, second, &value, 1);
  dmTEVBusCloseTarget(target);
  if (status != DMTEVBUS_SUCCESS) {
    return fail("reading the value", status);
  }
  printf("%lu/%lu = %lu\n", (unsigned long)first, (unsigned long)second, (unsigned long)value);
  return 0;
}
