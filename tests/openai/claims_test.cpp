/*
 * Checks how claims are read from access tokens. decode_jwt_payload takes a token of exactly three
 * dot-separated parts whose middle part is strict unpadded base64url holding JSON of any kind, and
 * ignores the signature. The account-id and email readers look only under claim keys built from
 * the API origin they are given. The profile name prefers a nonblank email passed in by the
 * caller, then three auth ids in a fixed order, then sub, and encodes the chosen id. Tokens come
 * from unsigned_jwt, so each payload is exactly what its case builds.
 */
#include "openai/claims.h"

#include <gtest/gtest.h>

#include "jwt.h"

namespace korvalent::openai {
namespace {

using testing::unsigned_jwt;

// Claim keys are this origin followed by "/auth" or "/profile". The "another origin" case shows
// that the same claims under a different origin are not found.
constexpr const char* kApiOrigin = "https://api.openai.com";

TEST(DecodeJwtPayload, TakesOnlyAStrictUnpaddedMiddlePartOfThreeParts) {
  const std::string body = R"({"sub":"u"})";  // 11 bytes: its base64 would need one "="
  const std::string good = "eyJ4IjoxfQ." + testing::base64url(body) + ".";
  // The cases show that the payload need not be an object: an array or a string comes back as
  // JSON. The alphabet and leftover-bits cases show that decoding is stricter than padding alone.
  struct Case {
    std::string token;
    std::optional<Json> payload;
  } cases[] = {
      {good, Json{{"sub", "u"}}},
      {good + "any-signature", Json{{"sub", "u"}}},  // the signature is not looked at
      {"h." + testing::base64url(body) + ".sig", Json{{"sub", "u"}}},
      {"h." + testing::base64url("[1,2]") + ".s", Json::parse("[1,2]")},
      {"h." + testing::base64url("\"text\"") + ".s", Json("text")},
      {"h." + testing::base64url(body) + "=.s", std::nullopt},       // padding
      {"h." + testing::base64url(body) + ".s.x", std::nullopt},      // four parts
      {"h." + testing::base64url(body), std::nullopt},               // two parts
      {testing::base64url(body), std::nullopt},                      // one part
      {"h.eyJzdWIiOiJ1In0+.s", std::nullopt},                        // outside the url alphabet
      {"h.eyJzdWIiOiJ1In1.s", std::nullopt},                         // leftover bits set
      {"h." + testing::base64url("{\"sub\":") + ".s", std::nullopt},  // not JSON
      {"h..s", std::nullopt},                                        // empty is no JSON
  };
  // The whole optional is compared, so a std::nullopt expectation also fails if any JSON comes
  // back. The token is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(decode_jwt_payload(c.token), c.payload) << c.token;
}

TEST(OpenAiClaims, ReadTheAccountIdAndEmailUnderTheApiOrigin) {
  // The account id keeps its surrounding spaces and an empty one stays "", while the email is
  // trimmed and a blank one becomes std::nullopt. The readers treat the two claims differently.
  const Json auth = {{"chatgpt_account_id", " acct_1 "}};
  struct Case {
    const char* what;
    std::string token;
    std::optional<std::string> account_id;
    std::optional<std::string> email;
  } cases[] = {
      {"both", unsigned_jwt({{"https://api.openai.com/auth", auth},
                             {"https://api.openai.com/profile", {{"email", "  ana@example.test "}}}}),
       " acct_1 ", "ana@example.test"},
      {"empty account id", unsigned_jwt({{"https://api.openai.com/auth", {{"chatgpt_account_id", ""}}}}), "",
       std::nullopt},
      {"blank email", unsigned_jwt({{"https://api.openai.com/profile", {{"email", " \t "}}}}), std::nullopt,
       std::nullopt},
      {"not strings", unsigned_jwt({{"https://api.openai.com/auth", {{"chatgpt_account_id", 7}}},
                                    {"https://api.openai.com/profile", {{"email", true}}}}),
       std::nullopt, std::nullopt},
      {"claims not objects", unsigned_jwt({{"https://api.openai.com/auth", "acct"},
                                           {"https://api.openai.com/profile", Json::array()}}),
       std::nullopt, std::nullopt},
      {"another origin", unsigned_jwt({{"https://api.example.test/auth", auth}}), std::nullopt, std::nullopt},
      {"top-level only", unsigned_jwt({{"chatgpt_account_id", "acct"}, {"email", "top@example.test"}}),
       std::nullopt, std::nullopt},
      {"payload not an object", "h." + testing::base64url("[1]") + ".s", std::nullopt, std::nullopt},
      {"no payload", "not a token", std::nullopt, std::nullopt},
  };
  // Both readers run on the same token. A malformed, non-object or foreign-origin payload
  // therefore gives std::nullopt from each of them, rather than an error.
  for (const auto& c : cases) {
    EXPECT_EQ(openai_codex_account_id(c.token, kApiOrigin), c.account_id) << c.what;
    EXPECT_EQ(openai_codex_email(c.token, kApiOrigin), c.email) << c.what;
  }
}

TEST(OpenAiClaims, ProfileNamePrefersTheEmailThenTheIdsInOrderThenSub) {
  // The expected name for a non-ASCII id is computed with the same encoder. This shows the chosen
  // id's bytes go through base64url after an "id-" prefix.
  const std::string b64_ids = "id-" + testing::base64url("user-Ünïcode");
  struct Case {
    const char* what;
    Json auth;
    Json sub;
    std::optional<std::string> email;
    std::optional<std::string> name;
  } cases[] = {
      {"email first", {{"chatgpt_account_user_id", "a"}}, "s", " ana@example.test ", "ana@example.test"},
      {"blank email ignored", {{"chatgpt_account_user_id", "a"}}, "s", "  ", "id-YQ"},
      {"account user id", {{"chatgpt_account_user_id", "a"}, {"chatgpt_user_id", "b"}, {"user_id", "c"}}, "s",
       std::nullopt, "id-YQ"},
      {"chatgpt user id", {{"chatgpt_user_id", "user-Ünïcode"}, {"user_id", "c"}}, "s", std::nullopt, b64_ids},
      {"user id", {{"chatgpt_account_user_id", 1}, {"user_id", "c"}}, "s", std::nullopt, "id-Yw"},
      {"sub as last resort", {{"chatgpt_user_id", nullptr}}, "auth0|x", std::nullopt, "id-YXV0aDB8eA"},
      {"no auth claim, sub", nullptr, "auth0|x", std::nullopt, "id-YXV0aDB8eA"},
      {"nothing", Json::object(), nullptr, std::nullopt, std::nullopt},
      {"sub not a string", nullptr, 42, std::nullopt, std::nullopt},
  };
  // A null auth or sub means the claim is left out of the payload altogether. A null value inside
  // auth, as in "sub as last resort", stays present and is passed over like a non-string.
  for (const auto& c : cases) {
    Json payload = Json::object();
    if (!c.auth.is_null()) payload["https://api.openai.com/auth"] = c.auth;
    if (!c.sub.is_null()) payload["sub"] = c.sub;
    // The email is an argument, not read from the token. A nonblank one wins after trimming, and a
    // blank one falls through to the ids.
    EXPECT_EQ(openai_codex_profile_name(unsigned_jwt(payload), c.email, kApiOrigin), c.name) << c.what;
  }
  // With no decodable payload, the result depends only on the email argument: none gives
  // std::nullopt, and a given email is returned.
  EXPECT_EQ(openai_codex_profile_name("no token", std::nullopt, kApiOrigin), std::nullopt);
  EXPECT_EQ(openai_codex_profile_name("no token", "e@example.test", kApiOrigin), "e@example.test");
}

}  // namespace
}  // namespace korvalent::openai
