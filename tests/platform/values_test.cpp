// The small shared helpers: the guarded value, text and JSON reading.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/guarded.h"
#include "platform/json.h"
#include "platform/text/utf8.h"

namespace korvalent {
namespace {

// A callback that throws leaves the value marked broken, and every later `with` then returns an
// empty optional instead of running.
TEST(Guarded, AThrowInsideBreaksItForGood) {
  Guarded<int> value(1);
  EXPECT_EQ(value.with([](int& v) { return ++v; }), 2);
  EXPECT_THROW(value.with([](int&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(value.broken());
  EXPECT_FALSE(value.with([](int& v) { return v; }).has_value());
}

TEST(Text, DecodingReplacesInvalidSequences) {
  EXPECT_EQ(text::decode_lossy("caf\xc3\xa9"), "café");
  // The literal is split so that `\xff` does not swallow the `b` as a further hex digit; the lone
  // 0xFF byte becomes U+FFFD.
  EXPECT_EQ(text::decode_lossy("a\xff" "b"), "a\uFFFD" "b");
  // A lead byte without its continuation byte is invalid.
  EXPECT_FALSE(text::is_valid_utf8("\xc3"));
}

// One leading `+` is allowed but a second is not, and 4294967295 (2^32-1) is the largest value
// accepted; one more overflows and is refused.
TEST(Text, ParsesUnsigned32BitIds) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {{"4242", true, 4242},   {"+4242", true, 4242}, {"-1", false, 0},
               {"", false, 0},         {"+", false, 0},       {"12a", false, 0},
               {"4294967295", true, 4294967295u},             {"4294967296", false, 0},
               {"++1", false, 0}};
  for (const auto& c : cases) {
    uint32_t value = 0;
    // On failure only the return value is checked, not what was left in `value`.
    EXPECT_EQ(text::parse_u32(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim(" \t\n x y \r\n"), "x y");
  // No-break space, ideographic space and em space count as white space, not only ASCII.
  EXPECT_EQ(text::trim("\u00a0\u3000name\u2003"), "name");
  EXPECT_TRUE(text::is_blank(" \u2009 "));
}

// A repeated key is refused in any object, at any depth, while the same key in different objects
// is allowed.
TEST(Json, RefusesRepeatedKeysAtAnyDepth) {
  EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
  EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_FALSE(parse_json_strict(R"({"x":{"k":1,"k":1}})"));
  EXPECT_FALSE(parse_json_strict("{"));
}

// Serialised keys follow insertion order, not alphabetical order, and a null pointer is written as
// null.
TEST(Json, KeepsKeysInTheOrderTheyWereSet) {
  Json record;
  record["started"] = true;
  record["alreadyRunning"] = false;
  record["pid"] = nullptr;
  EXPECT_EQ(record.dump(), R"({"started":true,"alreadyRunning":false,"pid":null})");
}

}  // namespace
}  // namespace korvalent
