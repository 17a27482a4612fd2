/*
 * Checks parse_semver and the ordering of parsed versions across numbers, prereleases and build
 * metadata, and checks that malformed text is refused.
 */
#include "desktop_update/semver.h"

#include <gtest/gtest.h>

namespace korvalent::desktop_update {
namespace {

SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  // Returns a default SemVer after the EXPECT records the failure, since fatal asserts need a void
  // function.
  return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheFullRules) {
  // Each strictly below the next.
  const char* ascending[] = {"0.1.3514",      "0.1.3515",    "0.2.0",          "0.10.0",
                             "1.0.0-0",       "1.0.0-2",     "1.0.0-10",       "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",          "1.0.1",
                             "1.1.0",         "2.0.0",       "10.0.0",         "18446744073709551615.0.0"};
  // Compares each adjacent pair both ways, so < and > agree along the whole chain.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata takes no part in comparison, and a leading v is dropped even when repeated.
  EXPECT_EQ(v("1.0.0+build.1"), v("1.0.0+other"));
  EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
  EXPECT_EQ(v("vv1.2.3-rc.1"), v("1.2.3-rc.1"));
  EXPECT_LT(v("1.0.0-alpha-1"), v("1.0.0-alpha-2"));
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
  // Refused: leading zeros, empty or disallowed identifiers, surrounding spaces and
  // 18446744073709551616, one past the largest 64-bit unsigned value.
  for (const char* bad : {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "a.b.c",
                          "18446744073709551616.0.0", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << "'" << bad << "'";
}

}  // namespace
}  // namespace korvalent::desktop_update
