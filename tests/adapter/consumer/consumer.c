/* A host program in plain C, built against the installed library. It needs
 * no target: it checks the calls that answer without one. */
#include <dmTEVBus.h>
#include <stdio.h>

int main(void) {
  uint32_t value = 7;
  if (dmTEVBusCreateInstance(NULL) != DMTEVBUS_CREATE_FAILED) {
    fprintf(stderr, "create with no host did not fail\n");
    return 1;
  }
  if (dmTEVBusGetConfigurationData(1, 2, &value, 1) != DMTEVBUS_NOT_CREATED || value != 7) {
    fprintf(stderr, "a request before create was not refused\n");
    return 1;
  }
  if (dmTEVBusDeleteInstance() != DMTEVBUS_SUCCESS) {
    fprintf(stderr, "delete did not answer 0\n");
    return 1;
  }
  puts("consumer ok");
  return 0;
}
