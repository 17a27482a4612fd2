/*
 * Tests read_date_time in its two grammars. Rfc3339 takes a date, a time and an offset.
 * GatewayStamp is looser about field widths and signs, but takes no numeric offset and needs all
 * three time fields. Results are seconds since the epoch in UTC, and failures carry a text naming
 * the wrong part.
 */
#include "platform/text/date_time.h"

#include <gtest/gtest.h>

namespace korvalent::text {
namespace {

TEST(DateTime, AcceptsDateTimesWithAnOffset) {
  // All of these are accepted: a lower-case t and z, a space as separator, a leap second of 60,
  // and leap days in 2024 and 2000, a year divisible by 400.
  for (const char* good :
       {"2026-12-16T10:56:37Z", "2026-12-16t10:56:37z", "2026-12-16 10:56:37Z", "2026-12-16T10:56:37.123456789Z",
        "2026-12-16T10:56:37+01:00", "2026-12-16T23:59:60-23:59", "2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z"})
    EXPECT_TRUE(read_date_time(good, DateTimeGrammar::Rfc3339)) << good;
}

TEST(DateTime, CountsSecondsFromTheEpochInUtc) {
  struct Case {
    const char* name;
    const char* text;
    DateTimeGrammar grammar;
    int64_t seconds;
  } cases[] = {
      {"the epoch", "1970-01-01T00:00:00Z", DateTimeGrammar::Rfc3339, 0},
      {"an offset east is earlier in UTC", "1970-01-01T01:00:00+01:00", DateTimeGrammar::Rfc3339, 0},
      {"an offset west is later in UTC", "1969-12-31T23:59:59-00:01", DateTimeGrammar::Rfc3339, 59},
      {"a fraction is dropped", "2025-03-01T10:00:00.999Z", DateTimeGrammar::Rfc3339, 1740823200},
      {"a leap day", "2024-02-29T00:00:00Z", DateTimeGrammar::Rfc3339, 1709164800},
      {"the gateway's stamp", "2025-03-01T10:00:00Z", DateTimeGrammar::GatewayStamp, 1740823200},
      {"a stamp with signed fields of any width", " +2025-3-+1T10:0:0.5ZZ ", DateTimeGrammar::GatewayStamp, 1740823200},
      {"a stamp's day past the month rolls over", "2025-02-29T10:00:00Z", DateTimeGrammar::GatewayStamp, 1740823200},
  };
  for (const auto& c : cases) {
    auto seconds = read_date_time(c.text, c.grammar);
    ASSERT_TRUE(seconds) << c.name << ": " << seconds.error();
    EXPECT_EQ(*seconds, c.seconds) << c.name;
  }
}

TEST(DateTime, TheGatewayStampTakesNoOffsetAndNeedsAllThreeTimeFields) {
  // Refused: an offset, a space separator, a missing seconds field, an hour too large for any
  // integer, and the seven-digit year 1000001.
  for (const char* bad : {"2025-03-01T10:00:00+02:00", "2025-03-01 10:00:00Z", "2025-03-01T10:00Z",
                          "2025-03-01T99999999999999999999:00:00Z", "1000001-01-01T00:00:00Z"})
    EXPECT_FALSE(read_date_time(bad, DateTimeGrammar::GatewayStamp)) << bad;
}

TEST(DateTime, NamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "premature end of input"},
      {"2026-12-16", "premature end of input"},
      {"2026-12-16T10:56:37", "premature end of input"},
      {"2026-12-16T10:56:37.", "premature end of input"},
      {"2026/12/16T10:56:37Z", "input contains invalid characters"},
      {"2026-12-16T10:56:37.Z", "input contains invalid characters"},
      {"2026-12-16T10:56:37+0100", "input contains invalid characters"},
      {"December 16, 2026", "input contains invalid characters"},
      {"2026-13-16T10:56:37Z", "the 'month' component is out of range"},
      {"2026-00-16T10:56:37Z", "the 'month' component is out of range"},
      {"2026-02-29T10:56:37Z", "the 'day' component is out of range"},
      {"1900-02-29T10:56:37Z", "the 'day' component is out of range"},
      {"2026-04-31T10:56:37Z", "the 'day' component is out of range"},
      {"2026-12-16T24:00:00Z", "the 'hour' component is out of range"},
      {"2026-12-16T10:60:00Z", "the 'minute' component is out of range"},
      {"2026-12-16T10:56:61Z", "the 'second' component is out of range"},
      {"2026-12-16T10:56:37+24:00", "the 'offset hour' component is out of range"},
      {"2026-12-16T10:56:37Zjunk", "trailing input"},
  };
  // Each text is read as Rfc3339. 1900 is divisible by 100 but not by 400, so it has no February
  // 29, and a text without an offset ends prematurely.
  for (const auto& c : cases) {
    auto checked = read_date_time(c.text, DateTimeGrammar::Rfc3339);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvalent::text
