#include <gtest/gtest.h>

#include "openai/flow.h"

namespace korvalent::openai {
namespace {

using namespace std::chrono_literals;

// The server a sign-in runs: the fixed port on both loopbacks (the redirect
// names "localhost"), a poll every 100 ms, one read of at most 8192 bytes,
// and the first request decided into the flow's outcome.
TEST(OpenAiCallbackServer, IsTheFixedPortOnBothLoopbacksPolledEvery100ms) {
  const core::OpenAiSettings settings{"https://auth.openai.com", "https://api.openai.com",
                                       "app_EMoamEEZ73f0CkXaXp7hrann"};
  const OpenAiFlowValues values{.code_verifier = "v", .code_challenge = "c", .state = "AbCdEfGhIjKlMnOpQrStUv"};
  std::optional<Result<std::string>> code;
  const net::CallbackServer server = openai_callback_server(settings, values, {}, code);
  EXPECT_EQ(server.port, kOpenAiCallbackPort);
  EXPECT_TRUE(server.ipv6_loopback_too);
  EXPECT_EQ(server.poll_interval, 100ms);
  EXPECT_EQ(server.wait, 180s);
  EXPECT_EQ(server.request_limit, 8192u);
  EXPECT_EQ(server.browser_address(kOpenAiCallbackPort), openai_authorize_address(settings, "c", values.state));

  const net::CallbackAnswer answer = server.answer("/auth/callback?state=AbCdEfGhIjKlMnOpQrStUv&code=ac_1");
  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(answer.ends_wait);
  EXPECT_EQ(code, std::optional<Result<std::string>>("ac_1"));
}

}  // namespace
}  // namespace korvalent::openai
