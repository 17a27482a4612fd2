/*
 * Tests for reading the token endpoint's answer into an OAuth record. read_openai_token_response
 * takes the HTTP status, the raw body, the API base and the current time in milliseconds. It
 * returns either an OpenAiCodexOauthResult or one line of error text. The tests fix the order of
 * its checks, the expiry arithmetic, the trimming of tokens and profile facts, and the key layout
 * of to_json. Access tokens come from unsigned_jwt, so claim extraction is exercised without
 * signatures. Last, run_openai_codex_oauth_task is shown to pass a record through as JSON, pass an
 * error through, and turn a throw into task text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "jwt.h"
#include "openai/login_command.h"
#include "openai/token_exchange.h"

namespace korvalent::openai {
namespace {

using testing::unsigned_jwt;

constexpr const char* kApi = "https://api.openai.com";
constexpr int64_t kNow = 1'765'000'000'123;

// The auth claim always carries user id "u-1". The profile claim is added only when a non-empty
// profile is passed, so the default token has no email.
std::string access_token(const std::string& account_id = "acct_1", const Json& profile = Json::object()) {
  Json payload = {{"https://api.openai.com/auth", {{"chatgpt_account_id", account_id}, {"chatgpt_user_id", "u-1"}}},
                  {"sub", "auth0|s"}};
  if (!profile.empty()) payload["https://api.openai.com/profile"] = profile;
  return unsigned_jwt(payload);
}

std::string body(const Json& members) { return members.dump(); }

// Each case trips a different check, and its text tells which one stopped it. For example,
// {"refresh_token":"","expires_in":"x"} breaks three rules but reports only the missing
// access_token. The order is: status, JSON parse, access_token, refresh_token, expires_in, account
// id. Statuses 199 and 302 fail like 400, so only the 2xx answers tested here pass. A body that is
// empty or only white space ends the message at the status; any other body is appended, trimmed.
TEST(OpenAiTokenResponse, ChecksRunInOrderAndTheFirstFailureIsReported) {
  const std::string token = access_token();
  const std::string no_access = "OpenAI token response did not include access_token.";
  const std::string no_refresh = "OpenAI token response did not include refresh_token.";
  const std::string no_expiry = "OpenAI token response did not include a valid expires_in.";
  const std::string no_account = "Failed to extract ChatGPT account id from OAuth token.";
  struct Case {
    long status;
    std::string body;
    std::string error;
  } cases[] = {
      {400, R"(  {"error":"invalid_grant"} )", R"(OpenAI token exchange failed with status 400: {"error":"invalid_grant"})"},
      {500, "", "OpenAI token exchange failed with status 500."},
      {503, " \n\t ", "OpenAI token exchange failed with status 503."},
      {302, "moved", "OpenAI token exchange failed with status 302: moved"},
      {199, "", "OpenAI token exchange failed with status 199."},
      {200, "<html>", ""},  // the parser's text follows; checked below
      {200, "{}", no_access},
      {200, "[]", no_access},
      {200, body({{"refresh_token", ""}, {"expires_in", "x"}}), no_access},
      {200, body({{"access_token", "   "}, {"refresh_token", "r"}, {"expires_in", 1}}), no_access},
      {200, body({{"access_token", 5}, {"refresh_token", "r"}, {"expires_in", 1}}), no_access},
      {200, body({{"access_token", token}, {"expires_in", 0}}), no_refresh},
      {200, body({{"access_token", token}, {"refresh_token", " "}}), no_refresh},
      {200, body({{"access_token", token}, {"refresh_token", nullptr}}), no_refresh},
      {200, body({{"access_token", token}, {"refresh_token", "r"}}), no_expiry},
      {200, body({{"access_token", "not-a-jwt"}, {"refresh_token", "r"}, {"expires_in", 0}}), no_expiry},
      {200, body({{"access_token", "not-a-jwt"}, {"refresh_token", "r"}, {"expires_in", 60}}), no_account},
      {200, body({{"access_token", access_token() + "x.y"}, {"refresh_token", "r"}, {"expires_in", 60}}), no_account},
  };
  for (const auto& c : cases) {
    auto read = read_openai_token_response(c.status, c.body, kApi, kNow);
    ASSERT_FALSE(read) << c.status << " " << c.body;
    // An empty expected text marks the non-JSON body. Only the start of the parser's message is
    // compared, because the rest is the JSON library's own wording.
    if (c.error.empty())
      EXPECT_EQ(read.error().rfind("Invalid OpenAI token response: [json.exception.parse_error.101] parse error", 0), 0u)
          << read.error();
    else
      EXPECT_EQ(read.error(), c.error) << c.status << " " << c.body;
  }
}

TEST(OpenAiTokenResponse, OnlyAPositiveJsonIntegerIsAValidExpiry) {
  const std::string head = R"({"access_token":")" + access_token() + R"(","refresh_token":"r","expires_in":)";
  // Every entry fails with the same text. This includes whole-valued 3600.0 and 1e3, the string
  // "3600", 2^63 (one past the int64 maximum) and 2^64-1.
  for (const char* bad : {"0", "-1", "3600.5", "3600.0", "1e3", "\"3600\"", "true", "null", "{}",
                          "9223372036854775808", "18446744073709551615"}) {
    auto read = read_openai_token_response(200, head + bad + "}", kApi, kNow);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error(), "OpenAI token response did not include a valid expires_in.") << bad;
  }
  // expires_at is now + expires_in * 1000, held at the int64 maximum on overflow. 9223372036854775
  // s is 9'223'372'036'854'775'000 ms, which fits below the maximum ...807, so from 0 it is exact.
  // Added to kNow, it would pass the maximum and is held there instead.
  struct Case {
    const char* expires_in;
    int64_t now;
    int64_t expires_at;
  } cases[] = {
      {"3600", kNow, kNow + 3'600'000},
      {"1", kNow, kNow + 1000},
      {"1", 0, 1000},
      // Beyond what a clock can show: held at the largest time, never wrapped into the past.
      {"9223372036854775807", kNow, std::numeric_limits<int64_t>::max()},
      {"9223372036854775", kNow, std::numeric_limits<int64_t>::max()},
      {"9223372036854775", 0, 9'223'372'036'854'775'000},
  };
  for (const auto& c : cases) {
    auto read = read_openai_token_response(200, head + c.expires_in + "}", kApi, c.now);
    ASSERT_TRUE(read) << c.expires_in << ": " << read.error();
    EXPECT_EQ(read->expires_at, c.expires_at) << c.expires_in;
  }
}

TEST(OpenAiTokenResponse, AGoodAnswerGivesTrimmedTokensAndTheAccountFacts) {
  const std::string token = access_token("", {{"email", " ana@example.test "}});
  // Status 201 is accepted, and an id_token of the wrong type is ignored rather than refused.
  // White space around both tokens is trimmed before they are stored.
  auto read = read_openai_token_response(
      201, body({{"id_token", 7}, {"access_token", "  " + token + "\n"}, {"refresh_token", " rt_1 "}, {"expires_in", 3600}}),
      kApi, kNow);
  ASSERT_TRUE(read) << read.error();
  // The fields are access token, refresh token, expires_at, account id, email and profile name.
  // The email, trimmed, also serves as the profile name. An empty account id claim is kept as "",
  // not treated as missing.
  EXPECT_EQ(*read, (OpenAiCodexOauthResult{token, "rt_1", kNow + 3'600'000, "", "ana@example.test", "ana@example.test"}));
  EXPECT_EQ(to_json(*read).dump(), R"({"access_token":")" + token +
                                       R"(","refresh_token":"rt_1","expires_at":1765003600123,"account_id":"",)"
                                       R"("email":"ana@example.test","profile_name":"ana@example.test"})");

  // An email that is all spaces counts as absent. It is written as JSON null, and the profile name
  // falls back to an "id-" name built from the user id claim.
  auto without_email = read_openai_token_response(
      200, body({{"access_token", access_token("acct_9", {{"email", "   "}})}, {"refresh_token", "r"}, {"expires_in", 5}}),
      kApi, kNow);
  ASSERT_TRUE(without_email) << without_email.error();
  EXPECT_EQ(to_json(*without_email)["email"], nullptr);
  EXPECT_EQ(to_json(*without_email)["profile_name"], "id-dS0x");  // base64url of "u-1"
  EXPECT_EQ(to_json(*without_email)["account_id"], "acct_9");

  // With neither an email nor a user id claim, the profile name is null. The answer is still
  // accepted because the account id claim is present.
  auto nameless = read_openai_token_response(
      200, body({{"access_token", unsigned_jwt({{"https://api.openai.com/auth", {{"chatgpt_account_id", "a"}}}})},
                 {"refresh_token", "r"}, {"expires_in", 5}}),
      kApi, kNow);
  ASSERT_TRUE(nameless) << nameless.error();
  EXPECT_EQ(to_json(*nameless)["profile_name"], nullptr);
}

// The result must fall between two system_clock readings in milliseconds. A different clock, epoch
// or unit would land outside that bracket.
TEST(UnixMillisNow, IsTheWallClockInMilliseconds) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t now = unix_millis_now();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// A successful task yields to_json of the record. A fail(...) text passes through verbatim. A
// thrown exception's what() is prefixed with the task's name.
TEST(OpenAiCodexOauthTask, AnswersTheRecordOrTheErrorAndTurnsAThrowIntoTheTaskText) {
  OpenAiCodexOauthResult result{"a", "r", 5, "acct", std::nullopt, "id-x"};
  EXPECT_EQ(run_openai_codex_oauth_task([&] { return Result<OpenAiCodexOauthResult>(result); }), to_json(result));
  EXPECT_EQ(run_openai_codex_oauth_task([] { return Result<OpenAiCodexOauthResult>(fail("OAuth state mismatch.")); })
                .error(),
            "OAuth state mismatch.");
  EXPECT_EQ(run_openai_codex_oauth_task([]() -> Result<OpenAiCodexOauthResult> { throw std::runtime_error("boom"); })
                .error(),
            "OpenAI Codex OAuth task failed: boom");
}

}  // namespace
}  // namespace korvalent::openai
