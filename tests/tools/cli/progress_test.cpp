// The progress display when a flash starts its download again: the reason
// stands on a line of its own, and the count starts again from no words.
#include "tools/cli/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace dmtevbus::cli {
namespace {

std::string written(std::FILE* file) {
  std::fflush(file);
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  return text;
}

TEST(ProgressDisplay, ARestartSaysWhyOnALineOfItsOwnAndCountsFromNothing) {
  struct Case {
    bool terminal;
    std::string tail;  // what ends the output
  };
  const Case cases[] = {
      // The notice below the bar is cleared, the text replaces the bar, and
      // a new bar at 0 % follows on the next line.
      {true,
       "\n\033[K\033[A\rdropped; again\033[K\n\r[..............................]   0%  "
       "-- words/s  --:-- left\033[K"},
      // Plain lines: the text, then the tenths again from the first.
      {false, "flash: dropped; again\nflash:  10% (10 of 100 words)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal ? "terminal" : "plain");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      ProgressDisplay progress(out, c.terminal, 100);
      progress.update(60);
      progress.showNotice("no answer");
      progress.restart("dropped; again");
      if (!c.terminal) {
        progress.update(10);
      }
      std::string text = written(out);
      ASSERT_GE(text.size(), c.tail.size()) << text;
      EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
    }
    std::fclose(out);
  }
}

}  // namespace
}  // namespace dmtevbus::cli
