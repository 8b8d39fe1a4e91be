/* Reads one configuration value of a target and prints it:
 *   example_host <target host name or address> <first> <second> */
#include <stdio.h>
#include <stdlib.h>

#include "dmTEVBus.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: example_host <target> <first> <second>\n");
    return 2;
  }
  int32_t status = dmTEVBusCreateInstance(argv[1]);
  if (status != DMTEVBUS_SUCCESS) {
    fprintf(stderr, "cannot reach %s: status %ld\n", argv[1], (long)status);
    return 1;
  }
  uint32_t first = (uint32_t)strtoul(argv[2], NULL, 0);
  uint32_t second = (uint32_t)strtoul(argv[3], NULL, 0);
  uint32_t value = 0;
  status = dmTEVBusGetConfigurationData(first, second, &value, 1);
  dmTEVBusDeleteInstance();
  if (status != DMTEVBUS_SUCCESS) {
    fprintf(stderr, "cannot read %lu/%lu: status %ld\n", (unsigned long)first,
            (unsigned long)second, (long)status);
    return 1;
  }
  printf("%lu/%lu = %lu\n", (unsigned long)first, (unsigned long)second, (unsigned long)value);
  return 0;
}
