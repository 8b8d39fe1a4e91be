// Creation of the adapter: find the web server through the target's service
// locator, then open the one connection to it.
#pragma once

#include <cstdint>

namespace dmtevbus {

int32_t createInstance(const char* hostName);

}  // namespace dmtevbus
