// The hosts of a --hosts file, as editors and shells on any system save it.
#pragma once

#include <string>
#include <vector>

namespace dmtevbus::cli {

// Where --hosts reads standard input instead of a file.
constexpr const char* kHostsFromStdin = "-";

// The hosts of the text: one a line; blank lines and everything from a #
// on are left out, as are spaces (and a CR) around a host. A UTF-8
// byte-order mark at the start is skipped. Throws std::runtime_error for
// UTF-16 text, which would otherwise turn each host into bytes no host
// name holds.
std::vector<std::string> hostsFromText(const std::string& text);

// The hosts of the file at path, or of standard input for "-". Throws
// std::runtime_error when it cannot be read or is UTF-16.
std::vector<std::string> readHostsFile(const std::string& path);

}  // namespace dmtevbus::cli
