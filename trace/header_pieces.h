// The seven pieces of a trace-line header:
// "[", the component, "|", the location name, "|", the location number, "] ".
#pragma once

#include "trace/trace_configuration.h"

namespace nDMTEVBUS120::nQVZERL000 {

char* writeOpening(char* position, uint32_t capacity, const tTraceLocation& location);
char* writeComponent(char* position, uint32_t capacity, const tTraceLocation& location);
char* writeSeparator(char* position, uint32_t capacity, const tTraceLocation& location);
char* writeLocationName(char* position, uint32_t capacity, const tTraceLocation& location);
char* writeLocationNumber(char* position, uint32_t capacity, const tTraceLocation& location);
char* writeClosing(char* position, uint32_t capacity, const tTraceLocation& location);

}  // namespace nDMTEVBUS120::nQVZERL000
