// A firmware block through the eight exports and the same block through a
// target handle, against one loopback web server on 127.0.26.x: the handle
// writes its body without cJSON's tree, and the target must not be able to
// tell, so each request's line, headers and body are compared byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dmTEVBus.h"
#include "tests/support/locator/fake_locator.h"
#include "tests/support/web_server/fake_web_server.h"

namespace dmtevbus::testing {
namespace {

constexpr int kBlockBodyOctet = 26;
constexpr uint32_t kFirst = 4;

struct BlockCase {
  const char* name;
  std::vector<int32_t> words;
};

std::vector<int32_t> randomWords(uint32_t count) {
  std::mt19937 random(count);
  std::uniform_int_distribution<int32_t> anyWord(INT32_MIN, INT32_MAX);
  std::vector<int32_t> words(count);
  for (int32_t& word : words) {
    word = anyWord(random);
  }
  return words;
}

class BlockBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.answerService("http", LocatorAnswer{FakeLocator::portReply(web.port())});
    ScriptedReply reply;
    reply.body = "true";
    web.setDefaultReply(reply);
    ASSERT_EQ(dmTEVBusCreateInstance(locator.address().c_str()), 0);
    ASSERT_EQ(dmTEVBusOpenTarget(locator.address().c_str(), 10000, &handle), 0);
  }
  void TearDown() override {
    EXPECT_EQ(dmTEVBusCloseTarget(handle), 0);
    EXPECT_EQ(dmTEVBusDeleteInstance(), 0);
  }

  // The PUT requests received since the index given.
  std::vector<RecordedRequest> putsSince(std::size_t first) const {
    std::vector<RecordedRequest> puts;
    const std::vector<RecordedRequest> all = web.requests();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].method == "PUT") {
        puts.push_back(all[i]);
      }
    }
    return puts;
  }

  FakeLocator locator{kBlockBodyOctet};
  FakeWebServer web{locator.address()};
  dmTEVBusTarget* handle = nullptr;
};

void expectSameRequest(const RecordedRequest& eight, const RecordedRequest& fromHandle) {
  EXPECT_EQ(fromHandle.target, eight.target);
  EXPECT_EQ(fromHandle.headerLines, eight.headerLines);
  EXPECT_TRUE(fromHandle.body == eight.body)
      << "bodies of " << eight.body.size() << " and " << fromHandle.body.size() << " bytes differ";
}

TEST_F(BlockBodies, AHandleSendsTheEightsBytesForEveryBlock) {
  const BlockCase cases[] = {
      {"no words", {}},
      {"the ends of the range", {INT32_MIN, INT32_MAX, 0, -1, 1}},
      {"one word", {-1000000000}},
      {"4097 random words", randomWords(4097)},
      {"65536 random words", randomWords(65536)},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<uint32_t>(c.words.size());
    const std::size_t before = web.requestCount();
    ASSERT_EQ(dmTEVBusWriteFirmware(kFirst, count, c.words.data()), 0);
    ASSERT_EQ(dmTEVBusTargetWriteFirmware(handle, kFirst, count, c.words.data()), 0);
    const std::vector<RecordedRequest> puts = putsSince(before);
    ASSERT_EQ(puts.size(), 2u);
    expectSameRequest(puts[0], puts[1]);
  }
}

// A flash cuts the image into blocks and writes each as its own request:
// the same bytes as the eight's writes of the same blocks.
TEST_F(BlockBodies, AFlashThroughAHandleSendsTheEightsBlocks) {
  const std::vector<int32_t> image = randomWords(600);
  const uint32_t kBlock = 256;
  std::size_t before = web.requestCount();
  for (uint32_t sent = 0; sent < image.size(); sent += kBlock) {
    const auto left = static_cast<uint32_t>(image.size()) - sent;
    ASSERT_EQ(dmTEVBusWriteFirmware(kFirst, left < kBlock ? left : kBlock, image.data() + sent), 0);
  }
  const std::vector<RecordedRequest> eight = putsSince(before);
  before = web.requestCount();
  ASSERT_EQ(dmTEVBusTargetFlash(handle, kFirst, static_cast<uint32_t>(image.size()), image.data(),
                                kBlock, 0, nullptr, nullptr),
            0);
  const std::vector<RecordedRequest> flashed = putsSince(before);
  ASSERT_EQ(eight.size(), 3u);
  ASSERT_EQ(flashed.size(), eight.size());
  for (std::size_t i = 0; i < eight.size(); ++i) {
    SCOPED_TRACE(i);
    expectSameRequest(eight[i], flashed[i]);
  }
}

}  // namespace
}  // namespace dmtevbus::testing
