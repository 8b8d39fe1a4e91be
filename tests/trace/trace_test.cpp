/*
 * Tests the trace header writer piece by piece and whole, the console destination's output and
 * argument text, and the trace object's lock. Header pieces write into a bounded buffer and return
 * a pointer to the terminating NUL they wrote. ConsoleOutput routes debugger output into the
 * shared captured vector during each test and unhooks it afterwards.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debugger_output.h"
#include "trace/console_trace_destination.h"
#include "trace/header_pieces.h"
#include "trace/trace.h"
#include "trace/trace_configuration.h"

namespace nDMTEVBUS120::nQVZERL000 {
namespace {

// Shared by every ConsoleOutput test; SetUp clears it so each test sees only its own writes.
std::vector<std::string> captured;
void capture(const char* text) {
  captured.emplace_back(text);
}

std::string header(const char* name, int32_t number, uint32_t capacity = 128) {
  // One byte beyond the capacity is filled with '#', so the returned end must point at a NUL
  // within the capacity.
  std::vector<char> buffer(capacity + 1, '#');
  char* end = writeTraceHeader(buffer.data(), capacity, tTraceLocation{name, number});
  EXPECT_EQ(*end, '\0');
  return std::string(buffer.data(), end);
}

TEST(TraceHeader, FullHeaderForAdapter42Is51Characters) {
  // 12 characters up to the first bar, 25 spaces and "adapter" pad the name to 32, and "|0042] "
  // adds 7: 12 + 32 + 7 = 51.
  const std::string expected = "[  dmTEVBus|" + std::string(25, ' ') + "adapter|0042] ";
  EXPECT_EQ(header("adapter", 42), expected);
  EXPECT_EQ(expected.size(), 51u);
}

struct PieceCase {
  const char* what;
  tHeaderPiece piece;
  const char* name;
  int32_t number;
  uint32_t capacity;
  std::string expected;
};

TEST(TraceHeader, Pieces) {
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // 32 characters starting at '8', the tail that a longer name keeps.
  const std::string last32 = forty.substr(8);
  const PieceCase cases[] = {
      {"component is two spaces and the name", writeComponent, "ignored", 0, 64, "  dmTEVBus"},
      {"empty name is all fill", writeLocationName, "", 0, 64, std::string(32, ' ')},
      {"40-character name keeps its last 32", writeLocationName, forty.c_str(), 0, 64, last32},
      {"32-character name is whole", writeLocationName, last32.c_str(), 0, 64, last32},
      {"7 is 0007", writeLocationNumber, "", 7, 64, "0007"},
      {"0 is 0000", writeLocationNumber, "", 0, 64, "0000"},
      {"12345 keeps its last 4 digits", writeLocationNumber, "", 12345, 64, "2345"},
      {"4 digits are whole", writeLocationNumber, "", 1234, 64, "1234"},
      // The capacity counts the terminator: what does not fit is cut.
      {"capacity 1 writes only the NUL", writeComponent, "", 0, 1, ""},
      {"component cut to capacity 5", writeComponent, "", 0, 5, "  dm"},
      {"closing cut to capacity 2", writeClosing, "", 0, 2, "]"},
      {"number cut to capacity 3", writeLocationNumber, "", 42, 3, "00"},
      {"opening in capacity 1", writeOpening, "", 0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    // Each piece writes from the start of the buffer and returns where its NUL went.
    char* end = c.piece(buffer, c.capacity, tTraceLocation{c.name, c.number});
    EXPECT_EQ(std::string(buffer, end), c.expected);
    EXPECT_EQ(*end, '\0');
    // The byte at index capacity must keep its fill; with capacity 5 the piece writes "  dm" and
    // its NUL in exactly five bytes.
    EXPECT_EQ(buffer[c.capacity], '#') << "wrote past its capacity";
  }
}

TEST(TraceHeader, WholeHeaderUnderASmallCapacityEndsInItsLastByte) {
  // Capacity 8 leaves room for 7 characters and the NUL, so the header is cut inside the
  // component.
  EXPECT_EQ(header("adapter", 42, 8), "[  dmTE");
  EXPECT_EQ(header("adapter", 42, 1), "");
}

class ConsoleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    captured.clear();
    dmtevbus::platform::setDebuggerOutputSink(capture);
  }
  void TearDown() override { dmtevbus::platform::setDebuggerOutputSink(nullptr); }
  tConsoleTraceDestination destination_;
};

// A 600-character text is cut to 511 characters, a length stops at the text's NUL ("ab" with 10),
// a length of 0 gives an empty write, and a percent sign is passed through untouched.
TEST_F(ConsoleOutput, WritesWholeTextsCutAt511) {
  const std::string long600(600, 'x');
  destination_.write(long600.c_str());
  destination_.write("100% sure");
  destination_.write("abcdef", 3);
  destination_.write("abcdef", 0);
  destination_.write("ab", 10);
  ASSERT_EQ(captured.size(), 5u);
  EXPECT_EQ(captured[0], long600.substr(0, 511));
  EXPECT_EQ(captured[1], "100% sure");
  EXPECT_EQ(captured[2], "abc");
  EXPECT_EQ(captured[3], "");
  EXPECT_EQ(captured[4], "ab");
}

TEST_F(ConsoleOutput, AnswersTheRestOfTheInterface) {
  destination_.configure(1, 2);
  destination_.flush();
  EXPECT_TRUE(destination_.isAvailable());
  EXPECT_STREQ(destination_.getName(), "qvsdbg_printf");
  // None of these calls may write debugger output.
  EXPECT_TRUE(captured.empty());
}

TEST_F(ConsoleOutput, GetArguments) {
  char buffer[64];
  uint32_t size = 0;

  std::memset(buffer, '#', sizeof buffer);
  // A capacity of 10 holds 9 characters and a NUL, while size still reports 20, the full text's 19
  // characters plus its terminator.
  EXPECT_EQ(destination_.getArguments(buffer, 10, &size), buffer + 10);
  EXPECT_STREQ(buffer, " --destin");
  EXPECT_EQ(size, 20u);

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(destination_.getArguments(buffer, 64, &size), buffer + 19);
  EXPECT_STREQ(buffer, " --destination zerl");
  EXPECT_EQ(buffer[20], '#');
  // The last byte of the capacity is also set to NUL, while byte 20 keeps its fill.
  EXPECT_EQ(buffer[63], '\0');

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(destination_.getArguments(buffer, 20, nullptr), buffer + 19);
  // A capacity of 0 writes nothing and returns the buffer pointer as given.
  EXPECT_EQ(destination_.getArguments(buffer + 30, 0, &size), buffer + 30);
  EXPECT_EQ(buffer[30], '#');

  size = 0;
  // A null buffer returns null but still reports the size needed.
  EXPECT_EQ(destination_.getArguments(nullptr, 64, &size), nullptr);
  EXPECT_EQ(size, 20u);
}

TEST(TraceObject, BuiltWithItsDestinationAndNoLock) {
  // The global trace object writes to the global console destination.
  EXPECT_EQ(&trace.destination(), &consoleTraceDestination);
  EXPECT_TRUE(trace.isActive());
  EXPECT_FALSE(trace.isLockCreated());
}

TEST(TraceObject, LockIsCreatedOnFirstUseAndDeletedAtTeardown) {
  tConsoleTraceDestination destination;
  // Created on the heap so that its destructor runs within the test.
  auto* object = new tTrace(destination);
  EXPECT_FALSE(object->isLockCreated());
  // Entered twice on one thread before the two leaves, so the lock must allow nested entry or the
  // test would deadlock.
  object->enterLock();
  object->enterLock();
  object->leaveLock();
  object->leaveLock();
  EXPECT_TRUE(object->isLockCreated());
  delete object;  // the sanitizer build would report a mutex left behind
}

}  // namespace
}  // namespace nDMTEVBUS120::nQVZERL000
