/*
 * Checks the URL, form-encoding and random-text helpers against fixed inputs and their exact
 * expected outputs. Each case table is looped over, and the case's input is streamed into failure
 * messages so a failing row names itself. Errors are compared as exact texts, so rewording one of
 * the helpers' messages breaks these tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/crypto/random.h"
#include "platform/net/url.h"
#include "platform/text/form.h"

namespace korvalent::platform {
namespace {

// Any scheme with a host passes, including a custom one; each rejection must carry its exact error
// text.
TEST(CheckAbsoluteUrl, AcceptsAbsoluteUrlsOfAnySchemeOnly) {
  for (const char* good : {"http://127.0.0.1:8787/desktop/pair", "https://app.example.test/desktop/pair?a=b",
                           "korvalent-dev://host/path"})
    EXPECT_TRUE(net::check_absolute_url(good)) << good;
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
    auto checked = net::check_absolute_url(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.error) << c.text;
  }
}

// Only letters, digits and `*-._` stay as they are, a space becomes `+`, and every other byte
// becomes `%` and two upper-case hex digits.
TEST(FormUrlencode, KeepsOnlyTheUnreservedSetAndSpellsTheRestInUpperHex) {
  EXPECT_EQ(text::form_urlencode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(text::form_urlencode("a b"), "a+b");
  // The tilde is escaped here even though it is unreserved in URLs generally, so this encoder's
  // kept set is narrower.
  EXPECT_EQ(text::form_urlencode("~+/:?&=%'#"), "%7E%2B%2F%3A%3F%26%3D%25%27%23");
  // Encoding works per byte: ë is the two UTF-8 bytes C3 AB, giving two escapes.
  EXPECT_EQ(text::form_urlencode("Zoë"), "Zo%C3%AB");
  // The length 2 keeps the leading NUL byte in the string instead of ending it.
  EXPECT_EQ(text::form_urlencode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(text::form_urlencode(""), "");
}

// Keys are encoded like values, pairs keep their given order, and an empty value still writes its
// `=`.
TEST(FormUrlencodePairs, EncodesLikeABrowserForm) {
  struct Case {
    text::FormPairs fields;
    const char* body;
  } cases[] = {
      {{}, ""},
      {{{"a", "b"}}, "a=b"},
      {{{"code", "a b+c&d=e"}, {"state", "x/y?z"}}, "code=a+b%2Bc%26d%3De&state=x%2Fy%3Fz"},
      {{{"keep", "AZaz09*-._"}, {"tilde", "~!"}}, "keep=AZaz09*-._&tilde=%7E%21"},
      {{{"utf8", "\xc3\xa9"}, {"empty", ""}}, "utf8=%C3%A9&empty="},
      {{{"scope", "openid profile"}, {"a&b", "c=d"}}, "scope=openid+profile&a%26b=c%3Dd"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::form_urlencode_pairs(c.fields), c.body);
}

// The pairs are joined with `?`, or with `&` after a query the address already has.
TEST(AppendQuery, JoinsThePairsToAnyQueryTheAddressHas) {
  EXPECT_EQ(net::append_query("http://h/p", {{"a", "1"}, {"b", "2"}}), "http://h/p?a=1&b=2");
  EXPECT_EQ(net::append_query("http://h/p?x=0", {{"a", "1"}}), "http://h/p?x=0&a=1");
}

// Dot segments are resolved (`/auth/./x/../callback` becomes `/auth/callback`), while the query is
// returned without decoding, so `+` and `%20` survive; a bare trailing `?` gives an empty query.
TEST(UrlPathAndQuery, GivesTheNormalisedPathAndTheRawQuery) {
  struct Case {
    const char* url;
    const char* path;
    const char* query;
  } cases[] = {
      {"http://localhost/auth/callback?code=a+b%20c&state=s", "/auth/callback", "code=a+b%20c&state=s"},
      {"http://localhost/auth/./x/../callback", "/auth/callback", ""},
      {"http://localhost/favicon.ico", "/favicon.ico", ""},
      {"http://localhost/auth/callback?", "/auth/callback", ""},
  };
  for (const auto& c : cases) {
    auto parts = net::url_path_and_query(c.url);
    ASSERT_TRUE(parts) << c.url << ": " << parts.error();
    EXPECT_EQ(parts->path, c.path) << c.url;
    EXPECT_EQ(parts->query, c.query) << c.url;
  }
  auto bad = net::url_path_and_query("http://exa mple/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Bad hostname");
}

// 32 random bytes are 256 bits, which at 6 bits a character and without padding need 43
// characters.
TEST(RandomBase64url, GivesUnpaddedUrlSafeTextOfTheRightLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string value = crypto::random_base64url(32);
    ASSERT_EQ(value.size(), 43u) << value;
    EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << value;
    seen.insert(value);
  }
  // All 64 draws must differ, which a stuck or repeating source would fail.
  EXPECT_EQ(seen.size(), 64u);
  // A single byte, 8 bits, needs two characters; zero bytes give empty text.
  EXPECT_EQ(crypto::random_base64url(1).size(), 2u);
  EXPECT_EQ(crypto::random_base64url(0), "");
}

}  // namespace
}  // namespace korvalent::platform
