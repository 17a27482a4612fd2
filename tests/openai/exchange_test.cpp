// The token exchange against the devserver's stand-in for OpenAI's token
// endpoint, over real HTTP on a free port.
#include <gtest/gtest.h>

#include "browser.h"
#include "openai/claims.h"
#include "openai/sign_in.h"
#include "openai/token_exchange.h"
#include "platform/os/files.h"
#include "platform/text/form.h"
#include "support/environment.h"
#include "support/https_server.h"

namespace korvalent::openai {
namespace {

// C++ initializes members in declaration order, and each initializer below reads the member before
// it. The temp dir must therefore come before the devserver, and the devserver before the settings
// that take its url.
class OpenAiExchange : public ::testing::Test {
 protected:
  // A code the stand-in issued for this test's verifier.
  std::string approved_code() {
    // The challenge is derived from the fixture's verifier, so only that verifier can redeem the
    // code. "st" is arbitrary, since no callback listener checks the state here.
    auto address = openai_authorize_address(settings, openai_code_challenge(verifier), "st");
    EXPECT_TRUE(address) << address.error();
    // EXPECT rather than ASSERT is used because gtest's ASSERT macros only work in functions
    // returning void. On failure an empty code comes back, and the exchange then fails visibly.
    std::string callback = testing::decide_on_stand_in(dev, *address);
    auto code = text::query_value(callback.substr(callback.find('?') + 1), "code");
    EXPECT_TRUE(code) << callback;
    return code.value_or("");
  }

  testing::TempDir dir;
  testing::DevServer dev{dir.path()};
  core::OpenAiSettings settings{dev.url, "https://api.openai.com", "app_EMoamEEZ73f0CkXaXp7hrann"};
  const std::string verifier = make_openai_flow_values().code_verifier;
};

TEST_F(OpenAiExchange, ACodeAndItsVerifierBuyTheTokensAndTheAccountFactsOnce) {
  const std::string code = approved_code();
  // The timestamps bracket the exchange so that expires_at can be checked as the moment of the
  // exchange plus 3,600,000 ms. For example, before = 1,000 requires at least 3,601,000.
  const int64_t before = unix_millis_now();
  auto result = exchange_openai_codex_code(code, verifier, settings);
  const int64_t after = unix_millis_now();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->account_id, "acct_dev_4f1c9a");
  EXPECT_EQ(result->email, "dev@korvalent.test");
  EXPECT_EQ(result->profile_name, "dev@korvalent.test");
  EXPECT_EQ(result->refresh_token.rfind("rt_", 0), 0u);
  // The account id is read again from the returned access token. This shows that the result's id
  // agrees with the token's claims under the API origin.
  EXPECT_EQ(openai_codex_account_id(result->access_token, settings.api_origin), "acct_dev_4f1c9a");
  EXPECT_GE(result->expires_at, before + 3'600'000);
  EXPECT_LE(result->expires_at, after + 3'600'000);

  // The stand-in spends a code on its first use; its refusal comes back whole.
  auto again = exchange_openai_codex_code(code, verifier, settings);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "OpenAI token exchange failed with status 400: "
            R"({"error":"invalid_grant","error_description":"The authorization code is unknown, used or expired."})");
}

TEST_F(OpenAiExchange, TheFormCarriesTheVerifierTheServiceChecks) {
  const std::string code = approved_code();
  // A second fresh verifier differs from the fixture's, so the server refuses the code against the
  // challenge it stored for it.
  auto wrong = exchange_openai_codex_code(code, make_openai_flow_values().code_verifier, settings);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "OpenAI token exchange failed with status 400: "
            R"({"error":"invalid_grant","error_description":"code_verifier does not match the code_challenge."})");
}

TEST_F(OpenAiExchange, AnEmptyFailureAndAnUnreachableServiceAreReportedAsSuch) {
  // The devserver is told to answer the next token request with status 500. approved_code() is
  // evaluated as an argument before the exchange runs.
  dev.request("POST", "/oauth/fail-next-token", "status=500");
  auto failed = exchange_openai_codex_code(approved_code(), verifier, settings);
  ASSERT_FALSE(failed);
  // With an empty body, the message ends at the status with a period instead of a colon and the
  // body.
  EXPECT_EQ(failed.error(), "OpenAI token exchange failed with status 500.");

  core::OpenAiSettings gone = settings;
  // Port 9 on loopback is expected to refuse connections. The check below is a prefix test because
  // the transport's text after the port is not fixed.
  gone.sign_in_origin = "http://127.0.0.1:9";
  auto unreachable = exchange_openai_codex_code("c", verifier, gone);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("OpenAI token exchange failed: Failed to connect to 127.0.0.1 port 9", 0), 0u)
      << unreachable.error();
}

// A token endpoint whose answer breaks off while its body is read: the text
// says the response could not be read, not that the exchange was never made.
TEST(OpenAiExchangeReading, ABodyThatBreaksOffOrPassesTheLimitIsAReadFailure) {
  testing::TempDir dir;
  // The server serves files under root over HTTPS. ScopedEnv points SSL_CERT_FILE at the server's
  // own CA only for this test's scope, so TLS verification accepts it.
  testing::HttpsFolderServer server{dir.path() / "root", dir.path() / "state"};
  testing::ScopedEnv trust{"SSL_CERT_FILE", server.ca_file().string()};
  const auto token = server.root() / "oauth" / "token";
  std::filesystem::create_directories(token.parent_path());
  core::OpenAiSettings settings{server.url(""), "https://api.openai.com", "app_EMoamEEZ73f0CkXaXp7hrann"};
  const std::string verifier = make_openai_flow_values().code_verifier;
  struct Case {
    const char* name;
    size_t body_bytes;
    bool truncated;
    std::string reading_error;
  } cases[] = {
      {"half a body, then the connection closes", 4096, true, ""},
      {"a body past the limit", 1024 * 1024 + 1, false,
       "the answer from " + settings.sign_in_origin + "/oauth/token is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // The body is repeated '{' bytes, never valid JSON, so neither case can pass by parsing an
    // answer.
    ASSERT_TRUE(os::write_file(token, std::string(c.body_bytes, '{')));
    // The ".truncate" marker makes the server cut the body off. It is removed first so that the
    // earlier case's marker cannot cut off the over-limit case.
    std::filesystem::remove(token.string() + ".truncate");
    if (c.truncated) {
      ASSERT_TRUE(os::write_file(token.string() + ".truncate", ""));
    }
    auto result = exchange_openai_codex_code("code", verifier, settings);
    ASSERT_FALSE(result) << c.name;
    // Both cases share this prefix. Only the over-limit case pins the full text, whose limit
    // 1048576 is one byte below the body's 1024 * 1024 + 1.
    EXPECT_TRUE(result.error().starts_with("Failed to read OpenAI token response: ")) << c.name << ": "
                                                                                     << result.error();
    if (!c.reading_error.empty()) {
      EXPECT_EQ(result.error(), "Failed to read OpenAI token response: " + c.reading_error) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvalent::openai
