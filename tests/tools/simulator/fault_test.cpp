// The fault model alone: what fault and scenario texts are refused, with
// the place and the reason, how a stored fault reads back, and when
// triggers fire.
#include "tools/simulator/faults/fault.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json/json_document.h"
#include "tools/simulator/faults/fault_book.h"
#include "tools/simulator/json.h"

namespace dmtevbus::simulator::test {
namespace {

using testing::JsonDocument;

// Parses JSON text into a fault with an empty place. That is why, in the cases below, refusals
// begin at the field itself, such as "match" or "behaviour.ms", and a non-object is called "the
// fault".
Fault parse(const std::string& text) {
  return parseFault(testing::parseJson(text).get(), "");
}

// What a fault's text (or a scenario's) was refused with; "taken" when it
// was not.
std::string refusal(const std::string& text, bool scenario) {
  // Only FaultError is caught, so any other exception escapes and fails the test instead of
  // becoming a message.
  try {
    if (scenario) {
      parseScenario(text);
    } else {
      parse(text);
    }
    // Reached only when parsing returns without throwing. No case below expects it, so an accepted
    // text shows up as "taken" against the expected refusal.
    return "taken";
  } catch (const FaultError& error) {
    return error.what();
  }
}

// Every refusal names the place first, then the reason.
TEST(Fault, RefusesBadTextNamingThePlaceAndTheReason) {
  // Valid match and behaviour pieces. Each case spoils one part and keeps the rest valid, so only
  // the field under test can be the one refused.
  const std::string match = R"("match":{"kind":"configuration-read"})";
  const std::string delay = R"("behaviour":{"type":"delay","ms":10})";
  struct Case {
    std::string text;
    std::string message;
  };
  // The ranges differ by field: "first" is an unsigned 32-bit number, "ms" is capped at 600000 but
  // "hold" needs at least 1, and "after" allows a count of 0 while "next" and "every" need 1. For
  // example, 4294967296 is one past 2^32-1, so "after" refuses it.
  const Case cases[] = {
      {"[]", "the fault: must be a JSON object"},
      {"{" + delay + "}", "match: is missing"},
      {"{" + match + "}", "behaviour: is missing"},
      {R"({"match":{"kind":"read"},)" + delay + "}",
       "match.kind: must be one of configuration-read, configuration-write, supports, start, "
       "write, stop, locator"},
      {R"({"match":{"kind":"configuration-read","first":-1},)" + delay + "}",
       "match.first: must be a whole number from 0 to 4294967295"},
      {R"({"match":{"kind":"configuration-read","first":1.5},)" + delay + "}",
       "match.first: must be a whole number from 0 to 4294967295"},
      {R"({"match":{"kind":"supports","second":1},)" + delay + "}",
       "match.second: is not a field of the supports match"},
      {R"({"match":{"kind":"locator","first":1},)" + delay + "}",
       "match.first: is not a field of the locator match"},
      {R"({"match":{"kind":"write","address":1},)" + delay + "}",
       "match.address: is not a field of the write match"},
      {"{" + match + R"(,"behaviour":{"type":"delay"}})", "behaviour.ms: is missing"},
      {"{" + match + R"(,"behaviour":{"type":"delay","ms":600001}})",
       "behaviour.ms: must be a whole number from 0 to 600000"},
      {"{" + match + R"(,"behaviour":{"type":"delay","ms":1,"jitter_ms":"5"}})",
       "behaviour.jitter_ms: must be a whole number from 0 to 600000"},
      {"{" + match + R"(,"behaviour":{"type":"delay","ms":1,"code":-1}})",
       "behaviour.code: is not a field of the delay behaviour"},
      {"{" + match + R"(,"behaviour":{"type":"error","code":0,"status":200}})",
       "behaviour.code: must be a whole number from -2147483648 to -1"},
      {"{" + match + R"(,"behaviour":{"type":"error","code":-1,"status":600}})",
       "behaviour.status: must be a whole number from 100 to 599"},
      {"{" + match + R"(,"behaviour":{"type":"status","status":99}})",
       "behaviour.status: must be a whole number from 100 to 599"},
      // HTTP sends no body with these, and clients disagree on such replies.
      {"{" + match + R"(,"behaviour":{"type":"status","status":100}})",
       "behaviour.status: must not be 100: HTTP allows no body with 1xx, 204 and 304, and "
       "clients disagree on such replies"},
      {"{" + match + R"(,"behaviour":{"type":"status","status":199}})",
       "behaviour.status: must not be 199: HTTP allows no body with 1xx, 204 and 304, and "
       "clients disagree on such replies"},
      {"{" + match + R"(,"behaviour":{"type":"error","code":-1,"status":204}})",
       "behaviour.status: must not be 204: HTTP allows no body with 1xx, 204 and 304, and "
       "clients disagree on such replies"},
      {"{" + match + R"(,"behaviour":{"type":"error","code":-1,"status":304}})",
       "behaviour.status: must not be 304: HTTP allows no body with 1xx, 204 and 304, and "
       "clients disagree on such replies"},
      {"{" + match + R"(,"behaviour":{"type":"garbage","body":"noise"}})",
       "behaviour.body: must be one of not-json, out-of-range, wrong-type"},
      {"{" + match + R"(,"behaviour":{"type":"hold","ms":0}})",
       "behaviour.ms: must be a whole number from 1 to 600000"},
      {"{" + match + R"(,"behaviour":{"type":"close","after_bytes":-1}})",
       "behaviour.after_bytes: must be a whole number from 0 to 4294967295"},
      {"{" + match + R"(,"behaviour":{"type":"refuse"}})",
       "behaviour.type: refuse applies to the locator only"},
      {R"({"match":{"kind":"locator"},"behaviour":{"type":"error","code":-1,"status":500}})",
       "behaviour.type: error does not apply to the locator"},
      {R"({"match":{"kind":"locator"},"behaviour":{"type":"port","port":0}})",
       "behaviour.port: must be a whole number from 1 to 65535"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"sometimes"}})",
       "trigger.type: must be one of always, next, every, after"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"next","count":0}})",
       "trigger.count: must be a whole number from 1 to 4294967295"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"every"}})", "trigger.count: is missing"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"every","n":2,"count":2}})",
       "trigger.n: is the older name of count: give one of them"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"every","n":0}})",
       "trigger.n: must be a whole number from 1 to 4294967295"},
      {"{" + match + R"(,"behaviour":{"type":"drop-data"}})",
       "behaviour.type: drop-data applies to configuration-write and write only"},
      {R"({"match":{"kind":"locator"},"behaviour":{"type":"drop-data"}})",
       "behaviour.type: drop-data does not apply to the locator"},
      {R"({"match":{"kind":"write"},"behaviour":{"type":"drop-data","body":"x"}})",
       "behaviour.body: is not a field of the drop-data behaviour"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"after","count":4294967296}})",
       "trigger.count: must be a whole number from 0 to 4294967295"},
      {"{" + match + "," + delay + R"(,"id":3})",
       "id: is not a field of a fault (id and fired are the simulator's)"},
      // Which of two was meant cannot be known.
      {"{" + match + "," + match + "," + delay + "}", "match: is given twice"},
      {R"({"match":{"kind":"stop","kind":"write"},)" + delay + "}", "match.kind: is given twice"},
      {"{" + match + R"(,"behaviour":{"type":"delay","ms":1,"ms":2}})",
       "behaviour.ms: is given twice"},
      {"{" + match + "," + delay + R"(,"trigger":{"type":"next","count":1,"count":2}})",
       "trigger.count: is given twice"},
  };
  // SCOPED_TRACE prints the failing case's text beside the mismatch, since all the cases share one
  // EXPECT_EQ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text, false), c.message);
  }
}

// A fault inside a scenario is refused with its index as a prefix. The first fault in the last
// case is valid, so the message must name faults[1], not faults[0].
TEST(Fault, AScenarioNamesTheFaultInItsPlaces) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Scenario-level refusals carry no prefix, and text that is not JSON is caught before any field
  // is looked at.
  const Case cases[] = {
      {"{", "is not JSON"},
      {"[]", "must be a JSON object: {\"faults\": [...]}"},
      {"{}", "faults: is missing"},
      {R"({"faults":[],"faults":[]})", "faults: is given twice"},
      {R"({"faults":{}})", "faults: must be an array"},
      {R"({"faults":[],"extra":1})", "extra: is not a field of a scenario"},
      {R"({"faults":[{"match":{"kind":"stop"},"behaviour":{"type":"status","status":503}},
                     {"match":{"kind":"stop"},"behaviour":{"type":"status","status":503},
                      "trigger":{"type":"next"}}]})",
       "faults[1].trigger.count: is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text, true), c.message);
  }
  // An empty "faults" array is accepted and yields no faults.
  EXPECT_EQ(parseScenario(R"({"faults":[]})").size(), 0u);
}

// A parsed fault that has not been added to a book reads back with id 0 and fired 0. Omitted
// fields come back filled in: the trigger as "always", and close's after_bytes as 0.
TEST(Fault, ReadsBackWithItsDefaultsFilledIn) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {R"({"match":{"kind":"configuration-read","first":3,"second":17},
           "behaviour":{"type":"delay","ms":200,"jitter_ms":50},"trigger":{"type":"always"}})",
       R"({"id":0,"match":{"kind":"configuration-read","first":3,"second":17},)"
       R"("behaviour":{"type":"delay","ms":200,"jitter_ms":50},"trigger":{"type":"always"},)"
       R"("fired":0})"},
      // "n" is read as count's older name; the fault is shown with count.
      {R"({"match":{"kind":"write","first":1},"behaviour":{"type":"close"},
           "trigger":{"type":"every","n":3}})",
       R"({"id":0,"match":{"kind":"write","first":1},"behaviour":{"type":"close","after_bytes":0},)"
       R"("trigger":{"type":"every","count":3},"fired":0})"},
      {R"({"match":{"kind":"write"},"behaviour":{"type":"drop-data"},
           "trigger":{"type":"every","count":2}})",
       R"({"id":0,"match":{"kind":"write"},"behaviour":{"type":"drop-data"},)"
       R"("trigger":{"type":"every","count":2},"fired":0})"},
      {R"({"match":{"kind":"locator"},"behaviour":{"type":"port","port":8080}})",
       R"({"id":0,"match":{"kind":"locator"},"behaviour":{"type":"port","port":8080},)"
       R"("trigger":{"type":"always"},"fired":0})"},
      {R"({"match":{"kind":"stop"},"behaviour":{"type":"error","code":-40901,"status":200},
           "trigger":{"type":"after","count":0}})",
       R"({"id":0,"match":{"kind":"stop"},"behaviour":{"type":"error","code":-40901,"status":200},)"
       R"("trigger":{"type":"after","count":0},"fired":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // faultJson builds a new cJSON tree, which JsonDocument frees with cJSON_Delete. printJson
    // gives the compact form with no spaces, as the expected strings show.
    JsonDocument stored(faultJson(parse(c.given)), cJSON_Delete);
    EXPECT_EQ(printJson(stored.get()), c.stored);
  }
}

// Traced over six matches: "next 2" fires while fewer than 2 have fired (1 and 2), "every 3" fires
// on 3 and 6, and "after 4" skips the first 4 matches and fires on 5 and 6.
TEST(Fault, TriggersFireOnTheirRequests) {
  struct Case {
    const char* what;
    FaultTrigger trigger;
    std::string fires;  // for matching requests 1, 2, ...: 'x' fired, '.' not
  };
  const Case cases[] = {
      {"always", {TriggerType::kAlways, 0}, "xxxxxx"},
      {"next 2", {TriggerType::kNext, 2}, "xx...."},
      {"every 3", {TriggerType::kEvery, 3}, "..x..x"},
      {"every 1", {TriggerType::kEvery, 1}, "xxxxxx"},
      {"after 4", {TriggerType::kAfter, 4}, "....xx"},
      {"after 0", {TriggerType::kAfter, 0}, "xxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fires;
    // The loop keeps the fired count itself and passes it back each time. "next" depends on it, so
    // leaving this count at 0 would make "next" fire forever.
    uint64_t fired = 0;
    // matched starts at 1 because it counts the request being decided, not the ones before it.
    for (uint64_t matched = 1; matched <= c.fires.size(); ++matched) {
      bool fire = triggerFires(c.trigger, matched, fired);
      fired += fire ? 1 : 0;
      fires += fire ? 'x' : '.';
    }
    EXPECT_EQ(fires, c.fires);
  }
}

// A fault whose match omits a field accepts any value there. "once" (first 3) and "second" (second
// 17) therefore both match 3/17, and the older one is asked first.
TEST(Fault, TheOldestMatchingFaultThatFiresTakesTheRequest) {
  FaultBook book;
  auto add = [&book](const std::string& text) { return book.add(parse(text)).id; };
  const uint64_t once = add(R"({"match":{"kind":"configuration-read","first":3},
                                "behaviour":{"type":"status","status":503},
                                "trigger":{"type":"next","count":1}})");
  const uint64_t second = add(R"({"match":{"kind":"configuration-read","second":17},
                                  "behaviour":{"type":"status","status":500}})");
  const uint64_t other = add(R"({"match":{"kind":"configuration-write"},
                                 "behaviour":{"type":"status","status":500}})");
  struct Step {
    RequestKind kind;
    uint32_t first;
    uint32_t second;
    uint64_t fires;  // 0: none
  };
  // Trace: step 1 goes to "once", which spends its single firing. Step 2 falls through to
  // "second". Step 3 (3/18) matches only the spent "once", so nothing fires. Step 4 matches
  // "second" alone. The write goes to "other", and the stop matches nothing.
  const Step steps[] = {
      {RequestKind::kConfigurationRead, 3, 17, once},
      {RequestKind::kConfigurationRead, 3, 17, second},
      {RequestKind::kConfigurationRead, 3, 18, 0},
      {RequestKind::kConfigurationRead, 4, 17, second},
      {RequestKind::kConfigurationWrite, 3, 17, other},
      {RequestKind::kStop, 3, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(kindName(step.kind)) + " " + std::to_string(step.first) + "/" +
                 std::to_string(step.second));
    auto fired = book.fire(step.kind, step.first, step.second);
    // 0 stands for "no fault fired", so this comparison holds only while the book gives no added
    // fault the id 0.
    EXPECT_EQ(fired ? fired->id : 0, step.fires);
  }
  std::vector<uint64_t> counts;
  for (const Fault& fault : book.list()) {
    counts.push_back(fault.fired);
  }
  // list() returns the faults in the order they were added, so the counts read once, second,
  // other: 1, 2 and 1, as traced above.
  EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2, 1}));
  EXPECT_TRUE(book.remove(second));
  // A second removal of the same id finds nothing and reports false.
  EXPECT_FALSE(book.remove(second));
  // Ids are never given twice.
  EXPECT_GT(add(R"({"match":{"kind":"stop"},"behaviour":{"type":"status","status":500}})"), other);
}

}  // namespace
}  // namespace dmtevbus::simulator::test
