// Request body texts, the error-document reader, and what happens to both
// when cJSON cannot allocate.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "client/error_document.h"
#include "client/request_bodies.h"
#include "client/status.h"
#include "tests/support/memory/counted_memory.h"

namespace dmtevbus {
namespace {

using testing::CountedMemory;
using testing::failFrom;
using testing::Seams;

// Takes ownership of tree: prints it through printBody, frees the text with cJSON_free and deletes
// the tree, so each case leaks nothing; a null text becomes "<null>" so a failed print shows up as
// a mismatch rather than a crash on null.
std::string printed(cJSON* tree) {
  char* text = printBody(tree);
  std::string result = text ? text : "<null>";
  cJSON_free(text);
  cJSON_Delete(tree);
  return result;
}

// 2147483648 and 4294967295 lie above INT32_MAX, so these rows would come out negative if the
// value were printed as a signed 32-bit number; 0 and 7 check that no padding or sign appears.
TEST(RequestBodies, NumberBodyIsPlainUnsignedDecimal) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {2147483648u, "2147483648"}, {4294967295u, "4294967295"}};
  for (const auto& c : cases) {
    EXPECT_EQ(printed(buildNumberBody(c.value)), c.text) << c.value;
  }
}

// The rows cover the empty array ("[]"), both 32-bit extremes and mixed signs; words are separated
// by a comma and one blank, with no blank inside the brackets.
TEST(RequestBodies, WordArrayBodyIsSignedCommaBlankSeparated) {
  const struct {
    std::vector<int32_t> words;
    const char* text;
  } cases[] = {
      {{}, "[]"},         {{INT32_MIN}, "[-2147483648]"}, {{-1}, "[-1]"},
      {{5, 6}, "[5, 6]"}, {{1, -2, 300}, "[1, -2, 300]"}, {{INT32_MAX, 0}, "[2147483647, 0]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printed(buildWordArrayBody(c.words.data(), static_cast<uint32_t>(c.words.size()))),
              c.text);
  }
}

// Every allocation the builders and the printer make, failed in turn, gives
// null and leaves nothing behind.
TEST(RequestBodies, AnyFailedAllocationGivesNullAndLeaksNothing) {
  const int32_t words[] = {1, -2, 300};
  // failAt counts up from 1; each round fails allocation number failAt and every later one, and
  // the loop stops on the first round that yields text, so the last failAt is one past the number
  // of allocations a full build and print need.
  int failAt = 1;
  for (;; ++failAt) {
    CountedMemory allocations(Seams::kJson, failFrom(failAt));
    cJSON* tree = buildWordArrayBody(words, 3);
    // When the builder already failed, printing is skipped, and the null text and tree go on to
    // cJSON_free and cJSON_Delete.
    char* text = tree ? printBody(tree) : nullptr;
    const bool complete = text != nullptr;
    cJSON_free(text);
    cJSON_Delete(tree);
    EXPECT_EQ(allocations.live(), 0) << "failing allocation " << failAt;
    if (complete) {
      break;
    }
  }
  // Four nodes means allocations 1 to 4 are needed before printing, so the first round that
  // completes has failAt of at least 5.
  EXPECT_GT(failAt, 4) << "the array and its three numbers each take a node";

  // With the first allocation failing, both builders return null, even for zero words.
  CountedMemory allocations(Seams::kJson, failFrom(1));
  EXPECT_EQ(buildNumberBody(5), nullptr);
  EXPECT_EQ(buildWordArrayBody(words, 0), nullptr);
}

// found is what readErrorDocument should return; code is the value it should store, and is looked
// at only when found is true.
struct ErrorDocumentCase {
  const char* name;
  const char* text;
  bool found;
  int32_t code;
};

// Table rows show by name in test output.
void PrintTo(const ErrorDocumentCase& c, std::ostream* out) {
  *out << c.name;
}

// Rows expect the tag to be the first member, on the line after the brace, indented by exactly
// three blanks, with one blank after the colon and a lowercase value; leading white space is
// allowed. The code key matches in any case, fractions truncate toward zero (-3.9 gives -3), true
// gives 1, a string gives 0, values beyond 32 bits clamp to INT32_MAX or INT32_MIN, and a missing
// code gives kStatusTargetError. Unparsable or nested texts are no document.
const ErrorDocumentCase kErrorDocumentCases[] = {
    {"TargetsFormatting", "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": -123\n}", true,
     -123},
    {"CodeKeyInCapitals", "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"CODE\": 7\n}", true, 7},
    {"CodeZero", "{\n   \"kdx_obj_type\": \"kdx_error\",\n   \"code\": 0\n}", true, 0},
    {"CodeTruncated", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": -3.9}", true, -3},
    {"CodeTrue", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": true}", true, 1},
    {"CodeString", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": \"12\"}", true, 0},
    {"CodeAboveInt32", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": 1e12}", true, INT32_MAX},
    {"CodeBelowInt32", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": -1e12}", true, INT32_MIN},
    {"CodeJustAboveInt32", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": 2147483648}", true,
     INT32_MAX},
    {"CodeJustBelowInt32", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": -2147483649}", true,
     INT32_MIN},
    {"NoCode", "{\n   \"kdx_obj_type\": \"kdx_error\"}", true, kStatusTargetError},
    {"LeadingWhiteSpace", " \r\n{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": 4}", true, 4},
    {"TagValueInCapitals", "{\n   \"kdx_obj_type\": \"KDX_ERROR\", \"code\": 4}", false, 0},
    {"TwoBlankIndent", "{\n  \"kdx_obj_type\": \"kdx_error\", \"code\": 4}", false, 0},
    {"FourBlankIndent", "{\n    \"kdx_obj_type\": \"kdx_error\", \"code\": 4}", false, 0},
    {"TabIndent", "{\n\t\"kdx_obj_type\": \"kdx_error\", \"code\": 4}", false, 0},
    {"NoBlankAfterColon", "{\n   \"kdx_obj_type\":\"kdx_error\", \"code\": 4}", false, 0},
    {"TwoBlanksAfterColon", "{\n   \"kdx_obj_type\":  \"kdx_error\", \"code\": 4}", false, 0},
    {"TagSecond", "{\n   \"code\": 4,\n   \"kdx_obj_type\": \"kdx_error\"}", false, 0},
    {"MarkerButNoParse", "{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": 4", false, 0},
    {"NestedInAnArray", "[{\n   \"kdx_obj_type\": \"kdx_error\", \"code\": 4}]", false, 0},
    {"NestedInAMember", "{\"e\": {\n   \"kdx_obj_type\": \"kdx_error\", \"code\": 4}}", false, 0},
    {"FirstTagNotAString",
     "{\"KDX_OBJ_TYPE\": 5, \"e\": {\n   \"kdx_obj_type\": \"kdx_error\"}, \"code\": 4}", false, 0},
    {"Empty", "", false, 0},
    {"ANumber", "42", false, 0},
};

class ErrorDocument : public ::testing::TestWithParam<ErrorDocumentCase> {};

TEST_P(ErrorDocument, IsRecognisedOnlyInTheTargetsOwnFormatting) {
  const ErrorDocumentCase& c = GetParam();
  CountedMemory allocations(Seams::kJson);
  // 99 is the sentinel: a non-document must leave it as it was.
  int32_t code = 99;
  EXPECT_EQ(readErrorDocument(c.text, &code), c.found);
  EXPECT_EQ(code, c.found ? c.code : 99) << "the code is stored only for a document";
  // No live allocation shows that the parse tree is freed on every path, recognised or not.
  EXPECT_EQ(allocations.live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorDocument, ::testing::ValuesIn(kErrorDocumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Even the first table row, a well-formed document, is reported as no document when cJSON cannot
// allocate, and the code keeps its sentinel.
TEST(ErrorDocumentAllocation, AFailedParseIsNoDocument) {
  CountedMemory allocations(Seams::kJson, failFrom(1));
  int32_t code = 99;
  EXPECT_FALSE(readErrorDocument(kErrorDocumentCases[0].text, &code));
  EXPECT_EQ(code, 99);
  EXPECT_EQ(allocations.live(), 0);
}

}  // namespace
}  // namespace dmtevbus
