// resolveHostAddress: which texts are taken as addresses and which go to a
// name look-up.
#include "discovery/host_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/byte_order.h"
#include "platform/host_lookup.h"

namespace dmtevbus {
namespace {

// Stands in for the system's look-up: "target.test" is 192.0.2.7, every
// other name is unknown.
struct ScriptedLookUp {
  // Counts every call to the scripted look-up, so each table row can state how many look-ups its
  // text may cause; SetUp sets it back to zero before each row.
  static inline int calls = 0;
  // Held as a std::string so the check below compares the text, not the pointer.
  static inline std::string lastName;
  // Same shape as the function that platform::setHostLookup takes: it writes addressOut only on
  // success, in network byte order, and returns false for any other name.
  static bool lookUp(const char* name, uint32_t* addressOut) {
    ++calls;
    lastName = name;
    if (lastName != "target.test") {
      return false;
    }
    *addressOut = platform::hostToNetwork32(0xC0000207u);
    return true;
  }
};

// One row: the text passed in (null allowed), the result expected in host byte order, and the
// exact number of scripted look-ups it may cause.
struct HostCase {
  const char* host;
  uint32_t address;
  int lookUps;
};
// Lets gtest name a failing row by its text; a null host is printed as "null" because streaming a
// null char pointer is not allowed.
void PrintTo(const HostCase& c, std::ostream* out) {
  *out << (c.host != nullptr ? c.host : "null");
}

// Each row runs with the scripted look-up in place, and the seam is cleared again afterwards,
// which the un-fixtured test below relies on.
class ResolveHostAddress : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    ScriptedLookUp::calls = 0;
    platform::setHostLookup(ScriptedLookUp::lookUp);
  }
  void TearDown() override { platform::setHostLookup(nullptr); }
};

// The scripted look-up hands back network order while the table holds host order, so a pass shows
// resolveHostAddress converts back: "target.test" must give 0xC0000207.
TEST_P(ResolveHostAddress, GivesTheAddressInHostOrder) {
  const HostCase& c = GetParam();
  EXPECT_EQ(resolveHostAddress(c.host), c.address);
  EXPECT_EQ(ScriptedLookUp::calls, c.lookUps);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResolveHostAddress,
                         ::testing::Values(HostCase{nullptr, 0x7F000001u, 0},
                                           HostCase{"", 0x7F000001u, 0},
                                           HostCase{"10.1.2.3", 0x0A010203u, 0},
                                           HostCase{"255.255.255.255", platform::kNoAddress, 0},
                                           // Out of range or negative parts are names to look up.
                                           HostCase{"10.1.2.256", platform::kNoAddress, 1},
                                           HostCase{"10.-1.2.3", platform::kNoAddress, 1},
                                           HostCase{"10.1.2", platform::kNoAddress, 1},
                                           HostCase{"target.test", 0xC0000207u, 1},
                                           HostCase{"unknown.test", platform::kNoAddress, 1}));

// No fixture here, so no scripted look-up: this depends on the real system resolving "localhost"
// to 0x7F000001.
TEST(ResolveHostAddressLookUp, AsksTheSystemForNames) {
  EXPECT_EQ(resolveHostAddress("localhost"), 0x7F000001u);
}

// readHostText: what a target handle takes. Texts that the system's parser
// would read as another machine (octal, hexadecimal, fewer parts) and texts
// with white space are refused, not guessed at.
struct HostTextCase {
  // Never null in the table, because PrintTo streams it without a check; null is covered by the
  // separate test below.
  const char* text;
  HostText kind;
  uint32_t address;  // host byte order, for the kinds that carry one
};

void PrintTo(const HostTextCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

// Needs no setup, since readHostText uses no seam.
class HostTextReading : public ::testing::TestWithParam<HostTextCase> {};

TEST_P(HostTextReading, TakesOnlyPlainAddressesAndNames) {
  const HostTextCase& c = GetParam();
  // Starts at a marker value so the test can show the address is written only for kAddress and
  // kLocalMachine and left alone for every other kind.
  uint32_t address = 0xDEADBEEF;
  EXPECT_EQ(readHostText(c.text, &address), c.kind);
  if (c.kind == HostText::kAddress || c.kind == HostText::kLocalMachine) {
    EXPECT_EQ(address, c.address);
  } else {
    EXPECT_EQ(address, 0xDEADBEEFu);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostTextReading,
    ::testing::Values(
        HostTextCase{"", HostText::kLocalMachine, 0x7F000001u},
        HostTextCase{"127.0.30.8", HostText::kAddress, 0x7F001E08u},
        HostTextCase{"0.0.0.0", HostText::kAddress, 0u},
        HostTextCase{"255.255.255.255", HostText::kAddress, 0xFFFFFFFFu},
        HostTextCase{"target-7.plant.example", HostText::kName, 0},
        HostTextCase{"localhost", HostText::kName, 0}, HostTextCase{"drive1.", HostText::kName, 0},
        HostTextCase{"1.2.3.4x", HostText::kName, 0},
        HostTextCase{"127.0.30.010", HostText::kRefused, 0},
        HostTextCase{"0127.0.30.1", HostText::kRefused, 0},
        HostTextCase{"127.0.30.1 ", HostText::kRefused, 0},
        HostTextCase{" 127.0.30.1", HostText::kRefused, 0},
        HostTextCase{"127.0.30.256", HostText::kRefused, 0},
        HostTextCase{"127.1", HostText::kRefused, 0},
        HostTextCase{"127.0.0.1.5", HostText::kRefused, 0},
        HostTextCase{"0x7f.0.0.1", HostText::kRefused, 0},
        HostTextCase{"127.0.0.0x1", HostText::kRefused, 0},
        HostTextCase{"2130706433", HostText::kRefused, 0},
        HostTextCase{"-target", HostText::kRefused, 0}, HostTextCase{"a..b", HostText::kRefused, 0},
        HostTextCase{"under_score", HostText::kRefused, 0}, HostTextCase{"::1", HostText::kIpv6, 0},
        HostTextCase{"[fe80::1]", HostText::kIpv6, 0},
        HostTextCase{"::ffff:127.0.0.1", HostText::kIpv6, 0},
        HostTextCase{"host:80", HostText::kRefused, 0}));

// A null text is refused. A label may hold 63 characters but not 64.
TEST(HostTextReading, NullAndOverlongNamesAreRefused) {
  uint32_t address = 0;
  EXPECT_EQ(readHostText(nullptr, &address), HostText::kRefused);
  EXPECT_EQ(readHostText(std::string(64, 'a').c_str(), &address), HostText::kRefused);
  EXPECT_EQ(readHostText(std::string(63, 'a').c_str(), &address), HostText::kName);
  // Built from 7-letter labels, so only the total length can be at fault: the loop stops at 32
  // repeats (256 characters), and with "x" the name is 257 long.
  std::string longName;
  while (longName.size() < 254) {
    longName += "abcdefg.";
  }
  longName += "x";
  EXPECT_EQ(readHostText(longName.c_str(), &address), HostText::kRefused);
}

}  // namespace
}  // namespace dmtevbus
