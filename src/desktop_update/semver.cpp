/*
 * Parses semantic version strings into SemVer and orders them by precedence. parse_semver splits
 * off build metadata at the first '+', then pre-release identifiers at the first '-', then
 * requires exactly three numeric core parts; comparison uses the core numbers, then whether there
 * is a pre-release, then its identifiers one by one.
 */
#include "desktop_update/semver.h"

#include <algorithm>

#include "platform/text/utf8.h"

namespace korvalent::desktop_update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

Result<std::uint64_t> numeric(std::string_view part, const char* what) {
  if (!all_digits(part)) return fail(std::string("invalid ") + what + " version number");
  // Leading zeros are refused, as in "01"; a single "0" is allowed.
  if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " version number has a leading zero");
  std::uint64_t value = 0;
  for (char c : part) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit that would pass UINT64_MAX before multiplying, so the value never wraps.
    if (value > (UINT64_MAX - digit) / 10) return fail(std::string(what) + " version number is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // With leading zeros refused by the parser, a longer digit string is the larger number and
    // same-length strings compare as text: "9" < "10" by length, "10" < "11" by text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
  // A pre-release ranks below the release it leads to.
  if (pre_release.empty() || other.pre_release.empty())
    return pre_release.empty() <=> other.pre_release.empty();
  // Both sides have pre-release identifiers here; if all shared ones are equal the longer list
  // ranks higher, so 1.0.0-alpha < 1.0.0-alpha.1.
  for (size_t i = 0; i < pre_release.size() && i < other.pre_release.size(); ++i)
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  return pre_release.size() <=> other.pre_release.size();
}

Result<SemVer> parse_semver(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Every leading 'v' has been stripped, so "vv1.2.3" parses like "1.2.3" and an all-'v' string is
  // empty.
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer version;
  // Build metadata is cut off before looking for '-', so a hyphen inside it, as in
  // "1.2.3+build-5", is not taken for a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : text::split(build, '.'))
      if (!identifier_chars(id)) return fail("invalid build metadata \"" + std::string(build) + "\"");
    version.build = build;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    for (auto id : text::split(pre, '.')) {
      if (!identifier_chars(id)) return fail("invalid pre-release identifier \"" + std::string(pre) + "\"");
      // Numeric pre-release identifiers may not have leading zeros; build identifiers are not
      // checked for them.
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return fail("pre-release identifier has a leading zero: \"" + std::string(id) + "\"");
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = text::split(text, '.');
  if (core.size() != 3) return fail("expected a version of the form major.minor.patch");
  auto major = numeric(core[0], "major");
  if (!major) return fail(major.error());
  auto minor = numeric(core[1], "minor");
  if (!minor) return fail(minor.error());
  auto patch = numeric(core[2], "patch");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace korvalent::desktop_update
