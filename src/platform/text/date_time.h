#pragma once
// Date-time text in RFC 3339 form ("2026-12-16T10:56:37Z", "…T10:56:37.5+01:00"),
// read in one of the two grammars its writers use.
#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace korvalent::text {

enum class DateTimeGrammar {
  // RFC 3339 to the letter: fields of fixed width in range, days per month,
  // a leap second, an offset or "Z"; "T", "t" or a space between date and time.
  Rfc3339,
  // The gateway's health stamp, read as it always has been: date and time
  // joined by "T", each field decimal digits of any width with one optional
  // "+", anything after a part's third field ignored, a fraction dropped,
  // trailing "Z"s and surrounding white space allowed, no offset; months and
  // days are checked against 1-12 and 1-31 only.
  GatewayStamp,
};

// Seconds since 1970-01-01T00:00:00Z, or what is wrong (under Rfc3339, in
// words such as "the 'month' component is out of range").
[[nodiscard]] Result<int64_t> read_date_time(std::string_view text, DateTimeGrammar grammar);

}  // namespace korvalent::text
