// Files built into the simulator's binary from real source files at build
// time (cmake/embed_files.cmake), so that it serves them with nothing to
// install beside it.
#pragma once

#include <cstddef>

namespace dmtevbus::simulator {

struct EmbeddedFile {
  const char* name;  // the file's name in its source folder, e.g. "page.js"
  const unsigned char* bytes;
  size_t size;
};

// The live page's files (tools/simulator/control/page/).
extern const EmbeddedFile kPageFiles[];
extern const size_t kPageFilesCount;

}  // namespace dmtevbus::simulator
