// The hosts of a --hosts file as editors and shells save it: with or
// without a UTF-8 byte-order mark, with CR LF line ends, and UTF-16, which
// is refused in words that say what to do.
#include "tools/cli/hosts_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dmtevbus::cli {
namespace {

using Hosts = std::vector<std::string>;

// "a\r\nb\r\n" in UTF-16, little- or big-endian, with or without the mark.
std::string utf16(bool littleEndian, bool mark) {
  std::string text = mark ? (littleEndian ? "\xFF\xFE" : "\xFE\xFF") : "";
  for (char c : std::string("a\r\nb\r\n")) {
    text += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return text;
}

TEST(HostsText, ReadsOneHostALine) {
  struct Case {
    const char* name;
    std::string text;
    Hosts hosts;
  };
  const Case cases[] = {
      {"plain", "drive-1\ndrive-2\n", {"drive-1", "drive-2"}},
      {"no_end_of_line", "drive-1\ndrive-2", {"drive-1", "drive-2"}},
      {"crlf_blanks_and_comments",
       "# line 3\r\n\r\n  drive-1\t# left\r\n   \r\ndrive-2  \r\n",
       {"drive-1", "drive-2"}},
      // What Windows tools put before UTF-8: it is no part of the first host.
      {"utf8_mark",
       "\xEF\xBB\xBF"
       "127.0.4.1\r\n127.0.4.2\r\n",
       {"127.0.4.1", "127.0.4.2"}},
      {"utf8_mark_before_a_comment", "\xEF\xBB\xBF# drives\ndrive-1\n", {"drive-1"}},
      {"only_the_mark", "\xEF\xBB\xBF", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostsFromText(c.text), c.hosts);
  }
}

TEST(HostsText, RefusesUtf16) {
  for (bool littleEndian : {true, false}) {
    for (bool mark : {true, false}) {
      SCOPED_TRACE(std::string(littleEndian ? "little" : "big") + (mark ? " with" : " without") +
                   " mark");
      try {
        hostsFromText(utf16(littleEndian, mark));
        ADD_FAILURE() << "UTF-16 was read";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the hosts file is UTF-16; save it as UTF-8");
      }
    }
  }
}

}  // namespace
}  // namespace dmtevbus::cli
