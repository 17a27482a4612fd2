// Linking an OpenAI account end to end: a page in a real WebKitGTK window
// calls the bridge method, headless Chromium stands in for the default
// browser and approves on the devserver's stand-in for OpenAI's sign-in, and
// the page receives the record. It listens on the fixed port 1455, so it runs
// on its own (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "app/command_table.h"
#include "app_on_shell.h"
#include "gui_session.h"
#include "openai/token_exchange.h"
#include "platform/json.h"
#include "support/build_paths.h"
#include "support/dev_server.h"
#include "support/environment.h"
#include "window/bridge_script.h"

namespace korvalent::gui_testing {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The run's default browser: records the address and hands it to the
// browser stand-in, returning at once as a real xdg-open does.
void install_browser(testing::TestEnvironment& env, const std::filesystem::path& artifacts) {
  const auto stand_in = testing::source_dir() / "tests/e2e/browser-stand-in.mjs";
  env.fake_command("xdg-open", "printf '%s\\n' \"$1\" >> " + quoted(artifacts / "xdg-open.log") +
                                   "\nsetsid node " + quoted(stand_in) + " --artifacts " + quoted(artifacts) +
                                   " --callback-path /auth/callback --page-shot openai-sign-in-page.png"
                                   " --reply-shot openai-reply-page.png \"$1\" >> " +
                                   quoted(artifacts / "browser.log") + " 2>&1 < /dev/null &\necho $! > " +
                                   quoted(artifacts / "browser.pid"));
}

// Ends the browser stand-in's process group if it is still there.
void stop_browser(const std::filesystem::path& artifacts) {
  int pid = std::atoi(testing::slurp(artifacts / "browser.pid").c_str());
  if (pid > 0) ::kill(-pid, SIGTERM);
}

TEST(OpenAiSignInOnPort1455, APageLinksAnAccountThroughTheBridgeWhileTheBrowserApproves) {
  const auto artifacts = testing::artifacts_dir() / "openai-sign-in";
  std::filesystem::remove_all(artifacts);
  std::filesystem::create_directories(artifacts);
  testing::TestEnvironment env;
  install_browser(env, artifacts);
  testing::DevServer dev(env.home());
  auto build = app_build_context();
  build.openai.sign_in_origin = dev.url;

  platform::CommandHandler app_commands;
  GuiSession session([&](const std::string& name, const Json& args) { return app_commands(name, args); });
  auto app = std::make_shared<core::AppContext>(session.shell(), std::move(build));
  app_commands = app::make_command_handler(app);

  Json answer;
  int64_t before = 0, after = 0;
  ::testing::internal::CaptureStderr();
  session.run([&] {
    auto config = session.window("main", "Korvalent OpenAI sign-in");
    config.init_script = window::bridge_script(window::platform_text());
    session.open(config);
    before = openai::unix_millis_now();
    answer = session.evaluate("main", R"(window.korvalentDesktop.openaiCodexOauthLogin().then(
        function (value) { return { ok: true, value: value }; },
        function (error) { return { ok: false, message: error instanceof Error ? error.message : String(error) }; }))",
                              180s);
    after = openai::unix_millis_now();
  });
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // The browser writes down what its page showed, and ends, after the app answered it.
  std::string browser_outcome;
  EXPECT_TRUE(eventually([&] { return !(browser_outcome = testing::slurp(artifacts / "browser.json")).empty(); }));
  stop_browser(artifacts);

  ASSERT_EQ(answer.value("ok", false), true) << answer.dump() << "\nbrowser: " << testing::slurp(artifacts / "browser.log");
  const Json& record = answer["value"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "expires_at", "account_id", "email",
                                            "profile_name"}));
  EXPECT_EQ(record["account_id"], "acct_dev_4f1c9a");
  EXPECT_EQ(record["email"], "dev@korvalent.test");
  EXPECT_EQ(record["profile_name"], "dev@korvalent.test");
  // The stand-in's tokens last an hour from the exchange, which fell between the two readings.
  const int64_t expires_at = record["expires_at"].get<int64_t>();
  EXPECT_GE(expires_at, before + 3'600'000 - 1000);
  EXPECT_LE(expires_at, after + 3'600'000);

  auto browser = parse_json_strict(browser_outcome);
  ASSERT_TRUE(browser) << browser.error();
  EXPECT_EQ((*browser)["heading"], "Authentication successful") << browser->dump();
  EXPECT_EQ((*browser)["finalUrl"].get<std::string>().rfind("http://localhost:1455/auth/callback?code=", 0), 0u);

  // Nothing of the flow reached the log, least of all its tokens.
  for (const char* token : {"access_token", "refresh_token"})
    EXPECT_EQ(logged.find(record[token].get<std::string>()), std::string::npos) << token;
}

}  // namespace
}  // namespace korvalent::gui_testing
