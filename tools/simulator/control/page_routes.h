// The control server's live page: its HTML, CSS and JavaScript, built into
// the binary (embedded_files.h), at / and beside it. The page reads and acts
// through the control API alone.
#pragma once

#include <httplib.h>

namespace dmtevbus::simulator {

void routePage(httplib::Server& server);

}  // namespace dmtevbus::simulator
