#include <gtest/gtest.h>

#include <set>

#include "platform/random.h"
#include "platform/url.h"

namespace korvalent::platform {
namespace {

TEST(CheckAbsoluteUrl, AcceptsAbsoluteUrlsOfAnySchemeOnly) {
  for (const char* good : {"http://127.0.0.1:8787/desktop/pair", "https://app.example.test/desktop/pair?a=b",
                           "korvalent-dev://host/path"})
    EXPECT_TRUE(check_absolute_url(good)) << good;
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"/desktop/pair", "Bad scheme"},
      {"http://exa mple/", "Bad hostname"},
      {"http://[::1/", "Bad IPv6 address"},
      {"http://x:99999/", "Port number was not a decimal number between 0 and 65535"},
  };
  for (const auto& c : cases) {
    auto checked = check_absolute_url(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.error) << c.text;
  }
}

TEST(RandomBase64url, GivesUnpaddedUrlSafeTextOfTheRightLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string value = random_base64url(32);
    ASSERT_EQ(value.size(), 43u) << value;
    EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << value;
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(random_base64url(1).size(), 2u);
  EXPECT_EQ(random_base64url(0), "");
}

}  // namespace
}  // namespace korvalent::platform
