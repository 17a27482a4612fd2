// The whole sign-in over real loopback on its fixed port 1455: these tests
// never run at the same time as each other (a CTest resource lock).
#include "openai/flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <regex>

#include "app/command_table.h"
#include "browser.h"
#include "expected_pages.h"
#include "openai/sign_in.h"
#include "support/environment.h"
#include "support/loopback_client.h"
#include "support/polling.h"

namespace korvalent::openai {
namespace {

using namespace std::chrono_literals;
using testing::expected_openai_reply;
using testing::get_request;
using testing::round_trip;

class OpenAiFlowOnPort1455 : public ::testing::Test {
 protected:
  // Starts a flow on a thread of its own, as the command's task would.
  std::future<Result<OpenAiCodexOauthResult>> start(OpenAiFlowLimits limits = {}) {
    std::filesystem::remove(opener_log);
    return std::async(std::launch::async, [settings = settings, limits] {
      return run_openai_codex_oauth_flow(settings, limits);
    });
  }

  // The address the browser was sent to, once it was.
  std::string authorize_address() {
    std::string log;
    EXPECT_TRUE(testing::eventually([&] {
      log = testing::slurp(opener_log);
      return !log.empty();
    }));
    return log.substr(0, log.find('\n'));
  }
  // Approves on the stand-in and comes back over `via`: the browser sees the
  // success page and the flow ends with the stand-in's account.
  void approve_over(std::future<Result<OpenAiCodexOauthResult>>& flow, const std::string& address,
                    testing::Loopback via, const char* name) {
    const std::string callback = testing::decide_on_stand_in(dev, address);
    EXPECT_EQ(round_trip(kOpenAiCallbackPort, get_request(callback), false, via),
              expected_openai_reply(true, testing::kOpenAiSuccessMessage))
        << name;
    auto result = flow.get();
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_EQ(result->account_id, "acct_dev_4f1c9a") << name;
  }
  std::string state_of(const std::string& address) {
    static const std::regex state("&state=([A-Za-z0-9_-]{22})&");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(address, found, state)) << address;
    return found.empty() ? "" : found[1].str();
  }

  testing::TestEnvironment env;
  std::filesystem::path opener_log = env.recording_command("xdg-open");
  testing::DevServer dev{env.home()};
  core::OpenAiSettings settings{dev.url, "https://api.openai.com", "app_EMoamEEZ73f0CkXaXp7hrann"};
};

TEST_F(OpenAiFlowOnPort1455, ApprovalEndsWithTheRecordAndNothingOnStandardError) {
  ::testing::internal::CaptureStderr();
  auto flow = start();
  const std::string address = authorize_address();
  EXPECT_EQ(address.rfind(dev.url + "/oauth/authorize?response_type=code&client_id=app_EMoamEEZ73f0CkXaXp7hrann&", 0),
            0u)
      << address;
  const std::string callback = testing::decide_on_stand_in(dev, address);
  ASSERT_FALSE(callback.empty());
  EXPECT_EQ(round_trip(kOpenAiCallbackPort, get_request(callback)),
            expected_openai_reply(true, testing::kOpenAiSuccessMessage));

  const int64_t before = unix_millis_now();
  auto result = flow.get();
  const int64_t after = unix_millis_now();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->account_id, "acct_dev_4f1c9a");
  EXPECT_EQ(result->email, "dev@korvalent.test");
  EXPECT_EQ(result->profile_name, "dev@korvalent.test");
  EXPECT_EQ(result->refresh_token.rfind("rt_", 0), 0u);
  EXPECT_GE(result->expires_at, before - 1000 + 3'600'000);  // the stand-in's expires_in, from the exchange's moment
  EXPECT_LE(result->expires_at, after + 3'600'000);
  EXPECT_EQ(logged, "");  // nothing of a flow is logged, least of all its tokens
  EXPECT_TRUE(testing::refuses_connections(kOpenAiCallbackPort));
}

TEST_F(OpenAiFlowOnPort1455, TheFirstConnectionDecidesAndAFaultyCallbackGetsTheFailurePage) {
  struct Case {
    std::string request;  // "%s" stands for the flow's state
    std::string message;
  } cases[] = {
      {get_request("/favicon.ico"), "Unexpected OAuth callback path."},
      {"GET\r\n\r\n", "Unexpected OAuth callback path."},
      {get_request("/auth/callback?state=AAAAAAAAAAAAAAAAAAAAAA&state=%s&code=ac_1"), "OAuth state mismatch."},
      {get_request("/auth/callback?state=%s&error=access_denied"),
       "OAuth callback did not include an authorization code."},
      {get_request("/auth/callback?state=%s&code=%20+"), "OAuth callback did not include an authorization code."},
      {get_request(":99999/auth/callback?state=%s"),
       "Invalid OAuth callback URL: Port number was not a decimal number between 0 and 65535"},
  };
  for (const auto& c : cases) {
    auto flow = start();
    const std::string state = state_of(authorize_address());
    const std::string request = std::regex_replace(c.request, std::regex("%s"), state);
    EXPECT_EQ(round_trip(kOpenAiCallbackPort, request), expected_openai_reply(false, c.message)) << request;
    auto result = flow.get();
    ASSERT_FALSE(result) << request;
    EXPECT_EQ(result.error(), c.message) << request;
  }
}

struct LoopbackCase {
  const char* name;
  testing::Loopback via;
};
constexpr LoopbackCase kEitherLoopback[] = {{"127.0.0.1", testing::Loopback::Ipv4}, {"[::1]", testing::Loopback::Ipv6}};

// The redirect says "localhost", which a browser may try as [::1] first: the
// sign-in listens there too where the machine has IPv6 loopback.
TEST_F(OpenAiFlowOnPort1455, TheBrowserMayComeBackOverEitherLoopback) {
  if (!testing::can_bind_ipv6_loopback()) GTEST_SKIP() << testing::kNoIpv6Loopback;
  for (const auto& c : kEitherLoopback) {
    auto flow = start();
    approve_over(flow, authorize_address(), c.via, c.name);
    EXPECT_TRUE(testing::refuses_connections(kOpenAiCallbackPort, testing::Loopback::Ipv4)) << c.name;
    EXPECT_TRUE(testing::refuses_connections(kOpenAiCallbackPort, testing::Loopback::Ipv6)) << c.name;
  }
}

// The flow's state is on the browser's command line for any local user to
// read; another user's callback, over either loopback, is closed unanswered
// and does not end the flow, which goes on to take this user's own.
TEST_F(OpenAiFlowOnPort1455, AnotherUsersCallbackIsClosedUnansweredAndTheFlowWaits) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << testing::kNeedsRootToActAsOtherUser;
  ASSERT_NE(::geteuid(), 65534u);
  for (const auto& c : kEitherLoopback) {
    if (c.via == testing::Loopback::Ipv6 && !testing::can_bind_ipv6_loopback()) continue;
    auto flow = start();
    const std::string address = authorize_address();
    EXPECT_EQ(testing::send_as_other_user(
                  kOpenAiCallbackPort, get_request("/auth/callback?state=" + state_of(address) + "&code=ac_theirs"),
                  c.via),
              testing::OtherUserReply::NotAnswered)
        << c.name;
    EXPECT_EQ(flow.wait_for(0s), std::future_status::timeout) << c.name;
    approve_over(flow, address, c.via, c.name);
  }
}

TEST_F(OpenAiFlowOnPort1455, ADenialOnTheSignInPageEndsWithoutACode) {
  auto flow = start();
  const std::string callback = testing::decide_on_stand_in(dev, authorize_address(), "deny");
  EXPECT_EQ(round_trip(kOpenAiCallbackPort, get_request(callback)),
            expected_openai_reply(false, "OAuth callback did not include an authorization code."));
  EXPECT_EQ(flow.get().error(), "OAuth callback did not include an authorization code.");
}

TEST_F(OpenAiFlowOnPort1455, TheBrowserIsToldOfSuccessBeforeAnExchangeThatFails) {
  auto flow = start();
  // The right state with a code the sign-in service never issued, spaces kept.
  const std::string state = state_of(authorize_address());
  EXPECT_EQ(round_trip(kOpenAiCallbackPort, get_request("/auth/callback?code=+ac_forged+&state=" + state)),
            expected_openai_reply(true, testing::kOpenAiSuccessMessage));
  auto result = flow.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "OpenAI token exchange failed with status 400: "
            R"({"error":"invalid_grant","error_description":"The authorization code is unknown, used or expired."})");
}

// A connection that sends nothing (a browser's preconnect, a port scan) is
// closed unanswered after the first-byte window; the sign-in goes on and
// serves the real callback queued behind it.
TEST_F(OpenAiFlowOnPort1455, ASilentConnectionIsDroppedAndTheRealCallbackStillSignsIn) {
  auto flow = start();
  const std::string address = authorize_address();
  int silent = testing::connect_loopback(kOpenAiCallbackPort);
  ASSERT_GE(silent, 0);
  timeval patience{30, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  const std::string callback = testing::decide_on_stand_in(dev, address);
  EXPECT_EQ(round_trip(kOpenAiCallbackPort, get_request(callback)),
            expected_openai_reply(true, testing::kOpenAiSuccessMessage));
  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "the silent connection was answered or held: " << std::strerror(errno);
  ::close(silent);
  auto result = flow.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->account_id, "acct_dev_4f1c9a");
}

TEST_F(OpenAiFlowOnPort1455, ASecondFlowWhileOneWaitsFailsAtOnceAndTheFirstGoesOn) {
  auto first = start();
  const std::string address = authorize_address();
  auto second = run_openai_codex_oauth_flow(settings);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::string("Failed to bind OpenAI OAuth callback on localhost:1455: ") +
                                std::strerror(EADDRINUSE));
  EXPECT_EQ(testing::slurp(opener_log), address + "\n");  // the second never opened the browser

  const std::string callback = testing::decide_on_stand_in(dev, address);
  EXPECT_EQ(round_trip(kOpenAiCallbackPort, get_request(callback)),
            expected_openai_reply(true, testing::kOpenAiSuccessMessage));
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->account_id, "acct_dev_4f1c9a");
}

TEST_F(OpenAiFlowOnPort1455, EndsWithTheListenerClosedWhenNoBrowserComesOrNoneOpens) {
  auto waited = start({.wait = 300ms});
  EXPECT_EQ(waited.get().error(), "Timed out waiting for the ChatGPT OAuth callback.");
  EXPECT_TRUE(testing::refuses_connections(kOpenAiCallbackPort));

  env.recording_command("xdg-open", "exit 3");
  auto unopened = start();
  EXPECT_EQ(unopened.get().error(), "External URL handler exited with status exit status: 3.");
  EXPECT_TRUE(testing::refuses_connections(kOpenAiCallbackPort));

  settings.sign_in_origin = "http://exa mple.test";
  EXPECT_EQ(start().get().error(), "Invalid OpenAI authorize URL: Bad hostname");
  EXPECT_TRUE(testing::refuses_connections(kOpenAiCallbackPort));
}

TEST_F(OpenAiFlowOnPort1455, ThePageCommandRunsTheFlowWithTheBuildsSettingsAsAnAsyncTask) {
  testing::TestShell shell;
  shell.start(nullptr, nullptr);
  auto build = core::make_build_context();
  ASSERT_TRUE(build) << build.error();
  build->openai.sign_in_origin = dev.url;
  auto app = std::make_shared<core::AppContext>(shell, std::move(*build));
  shell.set_command_handler(app::make_command_handler(app));

  auto answer = shell.invoke("openai_codex_oauth_login");
  const std::string callback = testing::decide_on_stand_in(dev, authorize_address());
  round_trip(kOpenAiCallbackPort, get_request(callback));
  auto record = answer.get();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->size(), 6u);
  EXPECT_EQ((*record)["account_id"], "acct_dev_4f1c9a");
  EXPECT_EQ((*record)["email"], "dev@korvalent.test");
}

}  // namespace
}  // namespace korvalent::openai
