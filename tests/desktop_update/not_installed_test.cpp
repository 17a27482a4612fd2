// A copy that is not an installed app (this test program) cannot replace
// itself: both commands and the loop say so without asking any server.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "desktop_update/update_loop.h"
#include "desktop_update/update_run.h"
#include "menubar/tray_state.h"
#include "support/environment.h"
#include "support/launch_fixture.h"
#include "support/polling.h"

namespace korvalent::desktop_update {
namespace {

// Both texts have to match the update code's own wording exactly, because they appear in the JSON
// answer and in the logged line.
constexpr const char* kNotInstalled = "This copy is not an installed application, so there is nothing to replace.";
constexpr const char* kInstallAction = "Install Korvalent into your Applications folder and open it from there.";

class NotInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(nullptr, nullptr);
    testing::register_managed_states(app);
    // Every attempt to build an update service is counted and refused, so a count of zero shows
    // that no server was contacted.
    testing::update_context(app).service = [this](const desktop_update::UpdateServiceConfig&)
        -> Result<std::unique_ptr<desktop_update::UpdateService>> {
      ++services_made;
      return fail("no service in this test");
    };
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
  std::atomic<int> services_made = 0;
};

TEST_F(NotInstalled, BothCommandsAnswerCannotUpdate) {
  shell.set_command_handler(app::make_command_handler(app));
  // Each command succeeds and answers cannot_update rather than failing, and check and install
  // give the same JSON.
  for (const char* command : {"desktop_app_update_check", "desktop_app_update_install"}) {
    auto answer = shell.invoke(command).get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"({"configured":true,"available":false,"current_version":")" +
                                   app->build.version + R"(","version":null,"body":null,"state":"cannot_update",)"
                                   R"("detail":")" + kNotInstalled + R"(","site_code":"not_an_installed_app",)"
                                   R"("action":")" + kInstallAction + R"("})"))
        << command;
  }
  EXPECT_EQ(services_made, 0);
}

TEST_F(NotInstalled, TheLoopSaysSoEveryRunAndInTheMenuBar) {
  testing::StderrToFile log(env.home() / "stderr.log");
  const std::string logged =
      std::string("Korvalent cannot update itself (not_an_installed_app): ") + kNotInstalled + "\n";
  // A zero first delay and a 20 ms period make the loop run over and over while the test waits.
  start_desktop_update_loop(app, std::chrono::milliseconds(0), std::chrono::milliseconds(20));
  // Two copies at the start of the log show that the message is written on each run, not just
  // once.
  EXPECT_TRUE(testing::eventually([&] { return log.text().starts_with(logged + logged); })) << log.text();
  // Copies the update line stored in the tray state through its with accessor.
  auto line = app->tray.get()->update_line.with([](const auto& stored) { return stored; });
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, (menubar::TrayUpdateLine{"Can't update itself here", false}));
  EXPECT_EQ(services_made, 0);

  // The loop holds the app only while it runs; once it has let go it
  // never reaches into the shell again.
  std::weak_ptr<core::AppContext> watch = app;
  // Dropping the test's own handle leaves only the loop's reference, so the weak pointer expires
  // once the loop lets go.
  app.reset();
  EXPECT_TRUE(testing::eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace korvalent::desktop_update
