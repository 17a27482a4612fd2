/*
 * Turns date-time text into seconds since the Unix epoch, under one of two grammars. The RFC 3339
 * reader goes through Reader, checking each fixed-width field's range and the day against its
 * month. The gateway reader is lenient: it splits on 'T', '-' and ':' and takes no zone. Both fill
 * Fields, and seconds_since_epoch converts those through days_from_civil with overflow checks,
 * subtracting the zone offset. Fractional seconds are accepted but dropped.
 */
#include "platform/text/date_time.h"

#include <optional>
#include <string>

#include "platform/text/utf8.h"

namespace korvalent::text {
namespace {

struct Fields {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // East of UTC.
  int64_t offset_minutes = 0;
};

// A cursor over the text; one_of advances only on a match, while number advances past its digits
// before checking their range.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // A fixed-width decimal field within [low, high].
  Result<int> number(size_t width, int low, int high, const char* component) {
    // pos_ never passes the text's size, so this subtraction cannot wrap.
    if (text_.size() - pos_ < width) return fail("premature end of input");
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    if (value < low || value > high) return fail(std::string("the '") + component + "' component is out of range");
    return value;
  }

  // One of the given characters.
  Result<char> one_of(std::string_view allowed) {
    if (pos_ >= text_.size()) return fail("premature end of input");
    char c = text_[pos_];
    if (allowed.find(c) == std::string_view::npos) return fail("input contains invalid characters");
    ++pos_;
    return c;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  void skip() { ++pos_; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Gregorian leap rule: 2000 is leap and 1900 is not; month must already be 1 to 12, since it
// indexes kDays.
int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

Result<Fields> read_rfc3339(std::string_view text) {
  Reader in(text);
  Fields f;
  auto field = [&](size_t width, int low, int high, const char* component, int64_t& into) -> Status {
    auto value = in.number(width, low, high, component);
    if (!value) return fail(value.error());
    into = *value;
    return {};
  };
  auto separator = [&](std::string_view allowed) -> Status {
    if (auto c = in.one_of(allowed); !c) return fail(c.error());
    return {};
  };
  if (auto read = field(4, 0, 9999, "year", f.year)
                      .and_then([&] { return separator("-"); })
                      .and_then([&] { return field(2, 1, 12, "month", f.month); })
                      .and_then([&] { return separator("-"); })
                      .and_then([&] { return field(2, 1, 31, "day", f.day); });
      !read)
    return fail(read.error());
  // Checked after the month's range, so the table lookup is valid: 2023-02-29 fails here, while
  // 2024-02-29 passes.
  if (f.day > days_in_month(int(f.year), int(f.month))) return fail("the 'day' component is out of range");
  // 60 is a leap second.
  if (auto read = separator("Tt ")
                      .and_then([&] { return field(2, 0, 23, "hour", f.hour); })
                      .and_then([&] { return separator(":"); })
                      .and_then([&] { return field(2, 0, 59, "minute", f.minute); })
                      .and_then([&] { return separator(":"); })
                      .and_then([&] { return field(2, 0, 60, "second", f.second); });
      !read)
    return fail(read.error());
  // At least one digit must follow the dot; the digits are skipped, not stored.
  if (in.at('.')) {
    in.skip();
    // A text ending in the dot reads as truncated, and a dot followed by anything else reads as
    // invalid.
    if (!in.at_digit()) return fail(in.done() ? "premature end of input" : "input contains invalid characters");
    while (in.at_digit()) in.skip();
  }
  auto zone = in.one_of("Zz+-");
  if (!zone) return fail(zone.error());
  if (*zone == '+' || *zone == '-') {
    int64_t hours = 0, minutes = 0;
    if (auto read = field(2, 0, 23, "offset hour", hours).and_then([&] { return separator(":"); }).and_then([&] {
          return field(2, 0, 59, "offset minute", minutes);
        });
        !read)
      return fail(read.error());
    // "-05:30" gives -330; "Z" leaves the offset at 0.
    f.offset_minutes = (*zone == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  if (!in.done()) return fail("trailing input");
  return f;
}

// Decimal digits with one optional leading "+".
std::optional<int64_t> parse_count(std::string_view text) {
  // "+" alone is rejected, because nothing is left after stripping it.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Values that would overflow int64_t are rejected instead of wrapping.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
      return std::nullopt;
  }
  return value;
}

Result<Fields> read_gateway_stamp(std::string_view text) {
  std::string_view value = trim(text);
  while (!value.empty() && value.back() == 'Z') value.remove_suffix(1);
  size_t t = value.find('T');
  if (t == std::string_view::npos) return fail("no 'T' between date and time");
  auto date = split(value.substr(0, t), '-');
  auto time = split(value.substr(t + 1), ':');
  // Components beyond the third are ignored.
  if (date.size() < 3 || time.size() < 3) return fail("premature end of input");
  auto year = parse_count(date[0]), month = parse_count(date[1]), day = parse_count(date[2]);
  auto hour = parse_count(time[0]), minute = parse_count(time[1]);
  // The fraction is cut off: "05.250" reads as 5.
  auto second = parse_count(time[2].substr(0, time[2].find('.')));
  if (!year || !month || !day || !hour || !minute || !second) return fail("input contains invalid characters");
  // Days are not checked against the month, and hour, minute and second are not range-checked at
  // all.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return fail("the date is out of range");
  // Far beyond any real clock, and it keeps the day count from overflowing.
  if (*year > 1'000'000) return fail("the 'year' component is out of range");
  return Fields{.year = *year, .month = *month, .day = *day, .hour = *hour, .minute = *minute, .second = *second};
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // March becomes the first month, so that a leap day falls at the end of the counted year.
  year -= month <= 2 ? 1 : 0;
  // Floor division for negative years, so that year -1, which a January or February date in year 0
  // produces, lands in era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the number of days in one 400-year cycle, and 719468 is the count from 0000-03-01 to
  // 1970-01-01. Tracing 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306, day_of_era
  // 135080, then 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

Result<int64_t> seconds_since_epoch(const Fields& f) {
  // The year is capped by both readers, so this product stays well inside int64_t.
  int64_t total = days_from_civil(f.year, f.month, f.day) * 86400;
  int64_t part = 0;
  // The offset is subtracted to reach UTC: 12:00 at +02:00 yields 10:00 UTC.
  if (__builtin_mul_overflow(f.hour, 3600, &part) || __builtin_add_overflow(total, part, &total) ||
      __builtin_mul_overflow(f.minute, 60, &part) || __builtin_add_overflow(total, part, &total) ||
      __builtin_add_overflow(total, f.second, &total) || __builtin_sub_overflow(total, f.offset_minutes * 60, &total))
    return fail("the time is out of range");
  return total;
}

}  // namespace

Result<int64_t> read_date_time(std::string_view text, DateTimeGrammar grammar) {
  // Any grammar other than Rfc3339 is read as a gateway stamp.
  auto fields = grammar == DateTimeGrammar::Rfc3339 ? read_rfc3339(text) : read_gateway_stamp(text);
  return fields.and_then(seconds_since_epoch);
}

}  // namespace korvalent::text
