/*
 * Tests the parts of a sign-in that need no network: fresh PKCE S256 values, the authorize address
 * with its fixed query, reading the code from a callback target against the flow's state, and the
 * fixed reply pages. Settings are a constant whose origins are only formatted into text. Error
 * results are compared as whole strings, so the user-facing messages are pinned here.
 */
#include "openai/sign_in.h"

#include <gtest/gtest.h>

#include <set>

#include "expected_pages.h"
#include "platform/crypto/sha256.h"
#include "platform/text/base64url.h"

namespace korvalent::openai {
namespace {

// Only the sign-in origin and the client id appear in the authorize address. Other tests copy
// these settings and change the origin.
const core::OpenAiSettings kSettings{"https://auth.openai.com", "https://api.openai.com",
                                      "app_EMoamEEZ73f0CkXaXp7hrann"};
// The 64 base64url characters, with no padding sign. The generated values must use only these.
constexpr const char* kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(OpenAiFlowValues, AreFreshPkceS256ValuesOfTheRightShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    OpenAiFlowValues values = make_openai_flow_values();
    // 43 is the unpadded base64url length of 32 bytes, such as a SHA-256 digest: 10 groups of 3
    // bytes give 40 characters, and the last 2 bytes give 3 more.
    ASSERT_EQ(values.code_verifier.size(), 43u);
    ASSERT_EQ(values.code_challenge.size(), 43u);
    ASSERT_EQ(values.state.size(), 22u);
    for (const auto& text : {values.code_verifier, values.code_challenge, values.state})
      EXPECT_EQ(text.find_first_not_of(kUrlAlphabet), std::string::npos) << text;
    // The challenge must be the unpadded base64url of SHA-256 over the verifier's text, which is
    // the S256 method.
    EXPECT_EQ(values.code_challenge, text::base64url_encode(crypto::sha256(values.code_verifier)));
    seen.insert(values.code_verifier);
    seen.insert(values.state);
  }
  // Sixteen rounds insert 32 strings. A set size of 32 means no verifier or state repeated, and
  // none equalled any state.
  EXPECT_EQ(seen.size(), 32u);
  // RFC 7636 appendix B.
  EXPECT_EQ(openai_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OpenAiAuthorizeAddress, CarriesTheTenParametersInOrder) {
  // The state holds '-' and '_' to show that url-alphabet characters pass unescaped. Meanwhile
  // redirect_uri is percent-encoded and the scopes are joined with '+'.
  auto address = openai_authorize_address(kSettings, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "st-_Ate");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address,
            "https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_EMoamEEZ73f0CkXaXp7hrann"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&scope=openid+profile+email+offline_access"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=st-_Ate"
            "&id_token_add_organizations=true&codex_cli_simplified_flow=true&originator=korvalent");
}

TEST(OpenAiAuthorizeAddress, AnOriginThatMakesNoUrlGivesTheParserText) {
  struct Case {
    const char* origin;
    const char* error;
  } cases[] = {
      {"http://exa mple.test", "Invalid OpenAI authorize URL: Bad hostname"},
      {"auth.openai.com", "Invalid OpenAI authorize URL: Bad scheme"},
      {"", "Invalid OpenAI authorize URL: Bad scheme"},
  };
  for (const auto& c : cases) {
    core::OpenAiSettings settings = kSettings;
    settings.sign_in_origin = c.origin;
    auto address = openai_authorize_address(settings, "c", "s");
    ASSERT_FALSE(address) << c.origin;
    EXPECT_EQ(address.error(), c.error) << c.origin;
  }
  // A local origin (the devserver's stand-in) is an origin like any other.
  core::OpenAiSettings local = kSettings;
  // A literal IP with a port is accepted. Only the prefix is checked, since the query is pinned by
  // the previous test.
  local.sign_in_origin = "http://127.0.0.1:8787";
  EXPECT_EQ(openai_authorize_address(local, "c", "s")->rfind("http://127.0.0.1:8787/oauth/authorize?response_type=", 0),
            0u);
}

TEST(OpenAiCallbackCode, ChecksPathThenFirstStateThenCode) {
  // 22 characters, the length of a generated state.
  const std::string s = "AbCdEfGhIjKlMnOpQrStUv";
  const std::string mismatch = "OAuth state mismatch.";
  const std::string no_code = "OAuth callback did not include an authorization code.";
  const std::string wrong_path = "Unexpected OAuth callback path.";
  struct Case {
    std::string target;
    Result<std::string> code;
  } cases[] = {
      {"/auth/callback?code=ac_1&state=" + s, "ac_1"},
      {"/auth/callback?state=" + s + "&code=a%2Bb+c%20d", "a+b c d"},
      {"/auth/callback?state=" + s + "&code=%20%20ac_1+", "  ac_1 "},  // passed on untrimmed
      {"/auth/./callback?state=" + s + "&code=x", "x"},                 // the parser's path
      {"/auth/callback?state=" + s + "&code=1&code=2", "1"},
      {"/favicon.ico", fail(wrong_path)},
      {"/", fail(wrong_path)},
      {"/auth/callback/?state=" + s + "&code=x", fail(wrong_path)},
      {"/Auth/Callback?state=" + s + "&code=x", fail(wrong_path)},
      {"/auth/callback?code=x", fail(mismatch)},
      {"/auth/callback?state=&code=x", fail(mismatch)},
      {"/auth/callback?state=" + s.substr(1) + "&code=x", fail(mismatch)},
      {"/auth/callback?state=" + s + "x&code=x", fail(mismatch)},
      {"/auth/callback?state=wrong&state=" + s + "&code=x", fail(mismatch)},
      {"/auth/callback?state=" + s, fail(no_code)},
      {"/auth/callback?state=" + s + "&error=access_denied&error_description=denied", fail(no_code)},
      {"/auth/callback?state=" + s + "&code=", fail(no_code)},
      {"/auth/callback?state=" + s + "&code=+%20%09", fail(no_code)},
      {"/auth/callback?state=" + s + "&&code&", fail(no_code)},
      {"/auth/callback#state=" + s + "&code=x", fail(mismatch)},
      {"//evil.example/auth/callback?state=" + s + "&code=x", fail(wrong_path)},
      {":99999/auth/callback?state=" + s + "&code=x",
       fail("Invalid OAuth callback URL: Port number was not a decimal number between 0 and 65535")},
  };
  // Successes show that the code is plus- and percent-decoded, is not trimmed, and that the first
  // code wins. A repeated state is judged by its first value, and a query after '#' leaves no
  // state to match. An impossible port reports the parser's text.
  for (const auto& c : cases) EXPECT_EQ(openai_callback_code(c.target, s), c.code) << c.target;
}

// The state is a secret of the flow: a guess as long as it is refused alike
// wherever it differs, and only the flow's own state is let through.
TEST(OpenAiCallbackCode, TakesOnlyTheFlowsOwnState) {
  const std::string s = "AbCdEfGhIjKlMnOpQrStUv";
  std::string first_differs = s, last_differs = s;
  // Two strings of the right length that differ only at the first or the last character.
  first_differs.front() = 'B';
  last_differs.back() = 'w';
  struct Case {
    const char* name;
    std::string state;
    Result<std::string> code;
  } cases[] = {
      {"right state", s, "ac_1"},
      {"equal length, first character differs", first_differs, fail("OAuth state mismatch.")},
      {"equal length, last character differs", last_differs, fail("OAuth state mismatch.")},
      {"equal length, case differs", "aBcDeFgHiJkLmNoPqRsTuV", fail("OAuth state mismatch.")},
      {"shorter", s.substr(0, 21), fail("OAuth state mismatch.")},
      {"longer", s + "w", fail("OAuth state mismatch.")},
      {"empty", "", fail("OAuth state mismatch.")},
  };
  // Every wrong guess, whatever its length or whichever character differs, gets the same mismatch
  // text, so the answer does not tell which part was wrong.
  for (const auto& c : cases)
    EXPECT_EQ(openai_callback_code("/auth/callback?state=" + c.state + "&code=ac_1", s), c.code) << c.name;
}

TEST(OpenAiReplyPages, AreTheFixedPagesWithTheMessageEscapedOnFailure) {
  EXPECT_EQ(openai_success_page(), testing::expected_openai_page(true, testing::kOpenAiSuccessMessage));
  EXPECT_EQ(openai_failure_page("OAuth state mismatch."), testing::expected_openai_page(false, "OAuth state mismatch."));
  // The failure page escapes <, > and &, while single and double quotes pass through unchanged.
  // The success page takes no message.
  EXPECT_EQ(openai_failure_page("<script>alert('x')</script> & \"q\""),
            testing::expected_openai_page(false, "&lt;script&gt;alert('x')&lt;/script&gt; &amp; \"q\""));
}

}  // namespace
}  // namespace korvalent::openai
