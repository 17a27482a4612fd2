/*
 * Tests check_rfc3339 on RFC 3339 date-times: which forms it accepts and the exact error text for
 * each one it rejects. The accepted list covers a lowercase t and z, a space in place of T, nine
 * fractional digits, a numeric offset, a leap second with offset -23:59, and leap days in 2024 and
 * 2000.
 */
#include "update/rfc3339.h"

#include <gtest/gtest.h>

namespace korvalent::desktop_update {
namespace {

TEST(Rfc3339, AcceptsDateTimesWithAnOffset) {
  for (const char* good : {"2026-12-16T10:56:37Z", "2026-12-16t10:56:37z", "2026-12-16 10:56:37Z",
                           "2026-12-16T10:56:37.123456789Z", "2026-12-16T10:56:37+01:00",
                           "2026-12-16T23:59:60-23:59", "2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z"})
    EXPECT_TRUE(check_rfc3339(good)) << good;
}

TEST(Rfc3339, NamesWhatIsWrong) {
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
  // The errors follow the kind of fault: truncated input reports premature end, a wrong separator
  // or offset form reports invalid characters, and a field out of range names that field. 1900 has
  // no February 29 because it is divisible by 100 but not 400, while 2000 is accepted above.
  for (const auto& c : cases) {
    auto checked = check_rfc3339(c.text);
    // ASSERT stops the case on an unexpected success before error() is read.
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvalent::desktop_update
