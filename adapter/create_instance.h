// Creation of the adapter: find the web server through the target's service
// locator, then open the default target's connection to it.
#pragma once

#include <cstdint>

#include "client/target_connection.h"

namespace dmtevbus {

int32_t createInstance(TargetConnection& connection, const char* hostName);

}  // namespace dmtevbus
