/*
 * Tests open_external and open_permission_settings against fake opener commands placed by
 * TestEnvironment. The recording fake writes each target it is given to a file, one per line,
 * which slurp reads back. Web addresses are checked for trimming and scheme, a failing or missing
 * opener for its error text, and an opener that never returns must not hold up the call.
 * Permission targets map to privacy panes on macOS and are refused on other systems.
 */
#include "platform/os/links.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>

#include "platform/text/utf8.h"
#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::platform {
namespace {

TEST(OpenExternal, OpensOnlyTrimmedWebAddresses) {
  testing::TestEnvironment env;
  // The record gets one line per opened target, so the final check also shows that no refused case
  // started the opener.
  auto opened = env.recording_command("xdg-open");
  struct Case {
    const char* target;
    const char* error;  // nullptr: opened
  } cases[] = {
      {"  https://example.com/a b  ", nullptr},
      {"http://127.0.0.1:8787/desktop/pair?x=1", nullptr},
      {"   ", "Missing external target."},
      {"HTTPS://example.com", "Only http(s) URLs can be opened externally."},
      {"mailto:a@example.com", "Only http(s) URLs can be opened externally."},
      {"file:///etc/passwd", "Only http(s) URLs can be opened externally."},
      {"-https://example.com", "Only http(s) URLs can be opened externally."},
  };
  // Only the outer blanks are trimmed: the inner space stays in the address handed over. The
  // scheme check is case-sensitive, so HTTPS is refused, and so is a target starting with a dash.
  for (const auto& c : cases) {
    auto result = os::open_external(c.target);
    if (c.error)
      EXPECT_EQ(result.error(), c.error) << c.target;
    else
      EXPECT_TRUE(result) << c.target;
  }
  EXPECT_EQ(testing::slurp(opened), "https://example.com/a b\nhttp://127.0.0.1:8787/desktop/pair?x=1\n");
}

TEST(OpenExternal, ReportsAFailingOrMissingOpener) {
  testing::TestEnvironment env;
  env.fake_command("xdg-open", "exit 4");
  // The text joins the fixed message with ExitStatus::describe, hence the doubled "status exit
  // status".
  EXPECT_EQ(os::open_external("https://example.com").error(), "External URL handler exited with status exit status: 4.");
  // With PATH holding only the test's bin folder and the fake removed, no opener can be found, and
  // the start error's text is reported.
  testing::ScopedEnv path("PATH", env.bin().string());
  std::filesystem::remove(env.bin() / "xdg-open");
  EXPECT_EQ(os::open_external("https://example.com").error(), "Failed to open external URL: No such file or directory");
}

TEST(OpenExternal, AnOpenerThatStaysInTheForegroundCountsAsHandedOver) {
  testing::TestEnvironment env;
  // xdg-open on a desktop it does not recognise: it runs the browser itself
  // and returns only when the browser quits.
  auto pid_file = env.home() / "opener.pid";
  // The fake records its shell pid, then replaces itself with a long sleep, so that same pid stays
  // running in the foreground.
  auto opened = env.recording_command("xdg-open", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600");
  auto answer = std::async(std::launch::async, [] { return os::open_external("https://example.com/pair"); });
  // 30 seconds is far below the 600-second sleep, so a ready future shows that open_external
  // returned without waiting for the opener to end.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "open_external waited for the browser to quit";
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(testing::slurp(opened), "https://example.com/pair\n");

  // The opener is left running and reaped once it ends: no zombie stays.
  uint32_t pid = 0;
  ASSERT_TRUE(text::parse_u32(text::trim(testing::slurp(pid_file)), pid));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  // The /proc entry goes away only once the ended child has been reaped; a zombie would keep it.
  EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }))
      << "the ended opener was never reaped";
}

TEST(OpenExternal, AnOpenerFailingSoonAfterStartIsStillReported) {
  testing::TestEnvironment env;
  // The exit comes 0.3 seconds after start, and the call must still see it rather than report
  // success as soon as the opener starts.
  env.fake_command("xdg-open", "sleep 0.3; exit 3");
  EXPECT_EQ(os::open_external("https://example.com").error(), "External URL handler exited with status exit status: 3.");
}

#ifdef __APPLE__
TEST(OpenPermissionSettings, MapsTargetsToPrivacyPanes) {
  testing::TestEnvironment env;
  auto opened = env.recording_command("open");
  // Targets are trimmed and lower-cased before matching, so each of these three mixed forms picks
  // its pane.
  EXPECT_TRUE(os::open_permission_settings("  Screen_Recording "));
  EXPECT_TRUE(os::open_permission_settings("filesystem"));
  EXPECT_TRUE(os::open_permission_settings("ACCESSIBILITY"));
  EXPECT_EQ(testing::slurp(opened),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture\n"
            "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders\n"
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");
  // The refused target is named trimmed and in lower case.
  EXPECT_EQ(os::open_permission_settings("  Camera ").error(), "Unsupported permission target: camera");
  EXPECT_EQ(os::open_permission_settings(" ").error(), "Missing permission target.");
  env.fake_command("open", "exit 2");
  EXPECT_EQ(os::open_permission_settings("filesystem").error(),
            "Permission settings handler exited with status exit status: 2.");
}
#else
TEST(OpenPermissionSettings, SaysThereIsNoPaneAndStartsNothing) {
  testing::TestEnvironment env;
  // Were anything started, it would be the opener.
  auto opened = env.recording_command("xdg-open");
  struct Case {
    const char* target;
    const char* error;
  } cases[] = {
      {"  Screen_Recording ", "This computer has no settings pane for the screen_recording permission."},
      {"filesystem", "This computer has no settings pane for the filesystem permission."},
      {"ACCESSIBILITY", "This computer has no settings pane for the accessibility permission."},
      {"  Camera ", "Unsupported permission target: camera"},
      {" ", "Missing permission target."},
  };
  // Known targets get a no-pane message. Unknown or blank ones get the same errors as on macOS.
  for (const auto& c : cases) EXPECT_EQ(os::open_permission_settings(c.target).error(), c.error) << c.target;
  // An empty record shows that no case started the opener.
  EXPECT_EQ(testing::slurp(opened), "");
}
#endif

}  // namespace
}  // namespace korvalent::platform
