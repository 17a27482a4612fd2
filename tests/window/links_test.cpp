/*
 * Tests open_external and open_permission_settings, which hand their target to xdg-open.
 * recording_command replaces xdg-open with a script that logs each argument on its own line, so
 * the test reads back which targets were opened and in what order. A failing script or a missing
 * command shows how each launch failure is reported.
 */
#include "window/links.h"

#include <gtest/gtest.h>

#include "support/environment.h"

namespace korvalent {
namespace {

TEST(OpenExternal, OpensOnlyTrimmedWebAddresses) {
  testing::TestEnvironment env;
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
  // Surrounding spaces are trimmed but an inner space is kept. The scheme check is case-sensitive,
  // so "HTTPS" is refused, and a target starting with '-' is refused too.
  for (const auto& c : cases) {
    auto result = open_external(c.target);
    if (c.error)
      EXPECT_EQ(result.error(), c.error) << c.target;
    else
      EXPECT_TRUE(result) << c.target;
  }
  // Only the two accepted targets reach the opener, each written trimmed.
  EXPECT_EQ(testing::slurp(opened), "https://example.com/a b\nhttp://127.0.0.1:8787/desktop/pair?x=1\n");
}

TEST(OpenExternal, ReportsAFailingOrMissingOpener) {
  testing::TestEnvironment env;
  env.fake_command("xdg-open", "exit 4");
  // The message embeds the status's own text, which is why "exit status" appears twice.
  EXPECT_EQ(open_external("https://example.com").error(), "External URL handler exited with status exit status: 4.");
  // With PATH narrowed to the environment's bin folder and the script removed, starting the opener
  // fails and the error carries the system's message.
  testing::ScopedEnv path("PATH", env.bin().string());
  std::filesystem::remove(env.bin() / "xdg-open");
  EXPECT_EQ(open_external("https://example.com").error(), "Failed to open external URL: No such file or directory");
}

TEST(OpenPermissionSettings, MapsTargetsToPrivacyPanes) {
  testing::TestEnvironment env;
  auto opened = env.recording_command("xdg-open");
  // Targets are trimmed and lowercased before lookup, so " Screen_Recording " opens the
  // ScreenCapture pane and the Camera error shows "camera".
  EXPECT_TRUE(open_permission_settings("  Screen_Recording "));
  EXPECT_TRUE(open_permission_settings("filesystem"));
  EXPECT_TRUE(open_permission_settings("ACCESSIBILITY"));
  EXPECT_EQ(testing::slurp(opened),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture\n"
            "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders\n"
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\n");
  EXPECT_EQ(open_permission_settings("  Camera ").error(), "Unsupported permission target: camera");
  EXPECT_EQ(open_permission_settings(" ").error(), "Missing permission target.");
  env.fake_command("xdg-open", "exit 2");
  EXPECT_EQ(open_permission_settings("filesystem").error(),
            "Permission settings handler exited with status exit status: 2.");
}

}  // namespace
}  // namespace korvalent
