/*
 * Validates RFC 3339 date-time text without converting it. Reader walks the string once, keeping a
 * position, and check_rfc3339 asks it for each field in order, failing with the first problem it
 * finds. Each field's range is checked as it is read, and the day is checked against its month
 * once both are known.
 */
#include "update/rfc3339.h"

#include <string>

namespace korvalent::desktop_update {
namespace {

class Reader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // A fixed-width decimal field within [low, high].
  Result<int> number(size_t width, int low, int high, const char* component) {
    // Every advance is checked first, so pos_ stays within the text and this subtraction cannot
    // wrap.
    if (text_.size() - pos_ < width) return fail("premature end of input");
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      // Example: "07" gives 0*10+0 = 0, then 0*10+7 = 7. Fields are at most four digits, so the
      // value cannot overflow.
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    // The digits are consumed before the range check, which only decides the error text.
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

  // Both tests return false at the end of the text, so callers can probe without checking done
  // first.
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  void skip() { ++pos_; }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12; the caller's range check guarantees this before indexing.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Status check_rfc3339(std::string_view text) {
  Reader in(text);
  auto year = in.number(4, 0, 9999, "year");
  if (!year) return fail(year.error());
  if (auto dash = in.one_of("-"); !dash) return fail(dash.error());
  auto month = in.number(2, 1, 12, "month");
  if (!month) return fail(month.error());
  if (auto dash = in.one_of("-"); !dash) return fail(dash.error());
  auto day = in.number(2, 1, 31, "day");
  if (!day) return fail(day.error());
  // Example: 2023-02-29 passes the 1 to 31 check but fails here, because 2023 is not a leap year.
  if (*day > days_in_month(*year, *month)) return fail("the 'day' component is out of range");
  // The date and time may be separated by T, t or a space.
  if (auto separator = in.one_of("Tt "); !separator) return fail(separator.error());
  auto hour = in.number(2, 0, 23, "hour");
  if (!hour) return fail(hour.error());
  if (auto colon = in.one_of(":"); !colon) return fail(colon.error());
  auto minute = in.number(2, 0, 59, "minute");
  if (!minute) return fail(minute.error());
  if (auto colon = in.one_of(":"); !colon) return fail(colon.error());
  // 60 is a leap second.
  auto second = in.number(2, 0, 60, "second");
  if (!second) return fail(second.error());
  // A fraction is optional and may have any number of digits, but at least one.
  if (in.at('.')) {
    in.skip();
    // "…37." at the end reports premature end, while "…37.Z" reports an invalid character.
    if (!in.at_digit()) return fail(in.done() ? "premature end of input" : "input contains invalid characters");
    while (in.at_digit()) in.skip();
  }
  // The zone is required: Z or z for UTC, or a signed offset followed by hours and minutes.
  auto zone = in.one_of("Zz+-");
  if (!zone) return fail(zone.error());
  if (*zone == '+' || *zone == '-') {
    if (auto h = in.number(2, 0, 23, "offset hour"); !h) return fail(h.error());
    if (auto colon = in.one_of(":"); !colon) return fail(colon.error());
    if (auto m = in.number(2, 0, 59, "offset minute"); !m) return fail(m.error());
  }
  // Example: "2026-12-16T10:56:37Z " fails here because of its trailing space.
  if (!in.done()) return fail("trailing input");
  return {};
}

}  // namespace korvalent::desktop_update
