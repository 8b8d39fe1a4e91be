// Replacing a file so that a reader sees the old or the new contents, never
// a part: the state file and the stored firmware images.
#pragma once

#include <string>

namespace dmtevbus::simulator {

// Writes the bytes to a temporary file next to path, flushes it to disk and
// renames it over path. Throws std::system_error (naming the file) on
// failure, leaving path as it was and no temporary file behind.
void writeFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace dmtevbus::simulator
