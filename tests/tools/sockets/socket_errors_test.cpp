// Socket errors as the tools' messages show them: the system's own
// words (on Windows FormatMessage's, which msvcrt's strerror lacks for
// Winsock codes), and codes that compare equal to the errno conditions the
// tools look for. Binds only on 127.0.22.1, ports chosen by the system.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "tools/sockets/socket.h"

namespace dmtevbus::sockets {
namespace {

constexpr const char* kAddress = "127.0.22.1";

void expectOneLine(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
}

struct ListenFailure {
  const char* name;
  std::errc condition;
};

class ListenFailures : public ::testing::TestWithParam<ListenFailure> {};

TEST_P(ListenFailures, TellTheSystemsWordsAndCompareEqualToTheirCondition) {
  Socket taken = Socket::listenOn(kAddress, 0);
  ASSERT_NE(taken.localPort(), 0);
  // TEST-NET-1 is no address of this machine; binding to it sends nothing.
  const std::string address =
      GetParam().condition == std::errc::address_in_use ? kAddress : "192.0.2.1";
  try {
    Socket::listenOn(address, taken.localPort());
    FAIL() << "listened on " << address;
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), GetParam().condition) << error.code().message();
    expectOneLine(error.code().message());
    // Neither the C library's nor our own last resort: words.
    for (const char* noWords : {"Unknown error", "Winsock error"}) {
      EXPECT_EQ(error.code().message().find(noWords), std::string::npos) << error.code().message();
    }
    EXPECT_NE(std::string(error.what()).find(error.code().message()), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find(address), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, ListenFailures,
                         ::testing::Values(ListenFailure{"PortInUse", std::errc::address_in_use},
                                           ListenFailure{"NotThisMachinesAddress",
                                                         std::errc::address_not_available}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketErrorText, GivesOneLineForAnyCode) {
  // A code the system has no words for still gets a line of its own.
  for (int code : {1, 13, 98, 10048, 10049, 123456789}) {
    SCOPED_TRACE(code);
    expectOneLine(errorText(code));
  }
}

}  // namespace
}  // namespace dmtevbus::sockets
