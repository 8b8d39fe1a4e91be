// Words for every status: the rows of status_catalogue.json first (the
// library's own statuses win over a target's code of the same number), then
// a positive number libcurl defines, told as libcurl's code or the target's,
// and any other number as the target's own code.
#pragma once

#include <cstdint>

namespace dmtevbus {

// Never null; static texts, safe from any thread.
const char* statusName(int32_t status);
const char* statusText(int32_t status);

}  // namespace dmtevbus
