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
  static inline int calls = 0;
  static inline std::string lastName;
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

struct HostCase {
  const char* host;
  uint32_t address;
  int lookUps;
};
void PrintTo(const HostCase& c, std::ostream* out) {
  *out << (c.host != nullptr ? c.host : "null");
}

class ResolveHostAddress : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    ScriptedLookUp::calls = 0;
    platform::setHostLookup(ScriptedLookUp::lookUp);
  }
  void TearDown() override { platform::setHostLookup(nullptr); }
};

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

TEST(ResolveHostAddressLookUp, AsksTheSystemForNames) {
  EXPECT_EQ(resolveHostAddress("localhost"), 0x7F000001u);
}

}  // namespace
}  // namespace dmtevbus
