/*
 * Turns a --hosts file, or standard input, into a list of host names. readHostsFile reads every
 * byte raw (stdin is put in binary mode on Windows) and closes only a file it opened itself. It
 * then passes the text to hostsFromText. That function first refuses UTF-16 and skips a UTF-8
 * mark, then takes one trimmed host per line, dropping comments and blank lines.
 */
#include "tools/cli/hosts_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace dmtevbus::cli {

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// UTF-16 with its byte-order mark (what Windows PowerShell 5.1's > writes),
// or without one, where an ASCII first character leaves a NUL beside it.
bool isUtf16(const std::string& text) {
  // With fewer than two bytes there is no mark or NUL pair to test, so an empty or one-character
  // text counts as UTF-8.
  if (text.size() < 2) {
    return false;
  }
  const auto first = static_cast<unsigned char>(text[0]);
  const auto second = static_cast<unsigned char>(text[1]);
  // A NUL in either of the first two bytes, as in "h\0" for a UTF-16LE "h", marks UTF-16 that has
  // no byte-order mark.
  return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF) || first == 0 ||
         second == 0;
}

std::string readAll(std::FILE* file) {
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  return text;
}

}  // namespace

std::vector<std::string> hostsFromText(const std::string& text) {
  if (isUtf16(text)) {
    throw std::runtime_error("the hosts file is UTF-16; save it as UTF-8");
  }
  // compare on a text shorter than three bytes sees only what is there, so such a text never
  // matches the mark.
  size_t at = text.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
  std::vector<std::string> hosts;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Everything from # on is cut off; a line with no # stays whole, since find gives npos and
    // substr takes that as the rest.
    line = line.substr(0, line.find('#'));
    const char* blank = " \t\r";
    size_t begin = line.find_first_not_of(blank);
    if (begin == std::string::npos) {
      continue;
    }
    // For "  a.local\t" the first non-blank is at 2 and the last at 8, so 8 - 2 + 1 = 7 bytes give
    // "a.local".
    hosts.push_back(line.substr(begin, line.find_last_not_of(blank) - begin + 1));
  }
  return hosts;
}

std::vector<std::string> readHostsFile(const std::string& path) {
  const bool fromStdin = path == kHostsFromStdin;
  const std::string cannot = fromStdin ? "cannot read the hosts from standard input"
                                       : "cannot read the hosts file " + path;
  std::FILE* file = stdin;
  if (fromStdin) {
#ifdef _WIN32
    // The bytes as they are, so that UTF-16 is told from UTF-8.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      throw std::runtime_error(cannot + ": " + std::strerror(errno));
    }
  }
  // Cleared so that errno after the read reflects the read and not an earlier call.
  errno = 0;
  std::string text = readAll(file);
  const bool failed = std::ferror(file) != 0;
  // Taken before fclose, which may change errno.
  const int error = errno;
  if (!fromStdin) {
    std::fclose(file);
  }
  if (failed) {
    throw std::runtime_error(cannot + ": " + (error != 0 ? std::strerror(error) : "read error"));
  }
  return hostsFromText(text);
}

}  // namespace dmtevbus::cli
