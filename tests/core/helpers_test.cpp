/*
 * Tests small core helpers: the app's base URL from the environment, process liveness through
 * kill, the UTC timestamp from date, the machine's display name from scutil or hostnamectl, and
 * the app and gateway state folders. Most cases swap a system command for a fake script through
 * TestEnvironment and check how its output and exit status are read; a few run against the real
 * system. The folder tests drive a TestShell whose app_data_dir call can be made to fail.
 */
#include "core/machine_name.h"
#include "core/pid.h"
#include "core/utc_timestamp.h"
#include "core/web_origin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/build_settings.h"
#include "core/directories.h"
#include "support/environment.h"

namespace korvalent::core {
namespace {

using testing::ScopedEnv;
using testing::TestEnvironment;

// The value is trimmed of spaces and trailing slashes; when nothing is left, as with "///" or
// blanks, the build-time web origin is used instead.
TEST(AppBaseUrl, TrimsSpacesAndTrailingSlashesOrFallsBack) {
  const std::string origin = build_settings::kWebOrigin;
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"  https://example.test//  ", "https://example.test"},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"///", origin},
      {"   ", origin},
      {"", origin},
      {std::nullopt, origin},
      {"\xff\xfe", origin},
  };
  for (const auto& c : cases) {
    // A nullopt value unsets the variable, covering the case where it was never set.
    ScopedEnv env("KORVALENT_DESKTOP_APP_URL", c.value);
    EXPECT_EQ(app_base_url(), c.expected) << c.value.value_or("<unset>");
  }
  // The fallback origin has no trailing slash, so it has the same form as a trimmed value.
  EXPECT_EQ(origin.back() == '/', false);
}

TEST(ProcessRunning, FollowsKillExitStatus) {
  TestEnvironment env;
  // The fake kill succeeds only when its second argument is 4242, so process_running simply
  // follows kill's exit status, and the log shows it called as kill -0 with the id.
  auto log = env.recording_command("kill", "[ \"$2\" = 4242 ]");
  EXPECT_TRUE(process_running(4242));
  EXPECT_FALSE(process_running(4343));
  EXPECT_FALSE(process_running(0));
  EXPECT_EQ(testing::slurp(log), "-0 4242\n-0 4343\n");  // id 0 runs no command
}

TEST(ProcessRunning, RealProcessesWithTheRealKill) {
  EXPECT_TRUE(process_running(static_cast<uint32_t>(::getpid())));
  // An id well above any the system hands out, so the real kill fails.
  EXPECT_FALSE(process_running(4000000000u));
}

// Trimmed output is used even when date exits with 1; no output, blank output or output that is
// not valid text gives "unknown".
TEST(CurrentUtcTimestamp, UsesDateOutputWhateverItsStatus) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"echo '  2026-12-16T05:00:00Z  '", "2026-12-16T05:00:00Z"},
      {"echo 2026-12-16T05:00:00Z; exit 1", "2026-12-16T05:00:00Z"},
      {"exit 0", "unknown"},
      {"echo '   '", "unknown"},
      {"printf '\\377'", "unknown"},
  };
  TestEnvironment env;
  for (const auto& c : cases) {
    env.fake_command("date", c.script);
    EXPECT_EQ(current_utc_timestamp(), c.expected) << c.script;
  }
}

TEST(CurrentUtcTimestamp, RealDateGivesTheUtcForm) {
  std::string stamp = current_utc_timestamp();
  // A form like 2026-12-16T05:00:00Z is 20 characters: ten for the date, 'T' at index 10 and 'Z'
  // last.
  ASSERT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
}

#ifdef __APPLE__
// The fake answers only when called as --get ComputerName; a failing exit, blank output or a reply
// that comes too late all give "This computer".
TEST(MachineDisplayName, UsesScutilOrFallsBack) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"[ \"$*\" = '--get ComputerName' ] && echo \"  Ada's Mac  \"", "Ada's Mac"},
      {"echo name; exit 1", "This computer"},
      {"echo '   '", "This computer"},
      {"sleep 3; echo Late", "This computer"},
  };
  TestEnvironment env;
  for (const auto& c : cases) {
    env.fake_command("scutil", c.script);
    EXPECT_EQ(machine_display_name(), c.expected) << c.script;
  }
}
#else
TEST(MachineDisplayName, PrettyNameElseStaticHostNameElseFallsBack) {
  struct Case {
    const char* pretty;    // what `hostnamectl --pretty` does
    const char* static_;   // what `hostnamectl --static` does
    const char* expected;
  } cases[] = {
      {"echo \"  Ada's laptop  \"", "echo ada-laptop", "Ada's laptop"},
      {"echo", "echo ada-laptop", "ada-laptop"},
      {"echo '   '", "echo ' ada-laptop '", "ada-laptop"},
      {"echo 'Failed to connect to bus' >&2; exit 1", "echo ada-laptop", "ada-laptop"},
      {"echo name; exit 1", "exit 1", "This computer"},
      {"echo", "echo", "This computer"},
      // One 2-second bound for both: a slow pretty name leaves no time.
      {"sleep 3; echo Late", "echo ada-laptop", "This computer"},
      {"sleep 1; echo", "sleep 2; echo ada-laptop", "This computer"},
  };
  TestEnvironment env;
  for (const auto& c : cases) {
    // One fake serves both queries by switching on its arguments; any other call exits with 9, so
    // an unexpected query cannot return a name.
    env.fake_command("hostnamectl", std::string("case \"$*\" in\n--pretty) ") + c.pretty + ";;\n--static) " +
                                        c.static_ + ";;\n*) exit 9;;\nesac");
    EXPECT_EQ(machine_display_name(), c.expected) << c.pretty << " / " << c.static_;
  }
}
#endif

TEST(MachineDisplayName, MissingCommandFallsBack) {
  TestEnvironment env;
  // PATH holds only the test's bin folder, where this test has placed no fake, so the name command
  // cannot be found at all.
  ScopedEnv path("PATH", env.bin().string());
  EXPECT_EQ(machine_display_name(), "This computer");
}

TEST(Directories, CreatedOnEveryCallAndComeBackAfterRemoval) {
  TestEnvironment env;
  testing::TestShell shell;
  shell.start(nullptr, nullptr);
  auto app = testing::make_app(shell);
  // The gateway folder sits directly under the app folder; after the whole app folder is removed,
  // the next app_state_dir call makes it again.
  auto gateway = gateway_state_dir(app);
  ASSERT_TRUE(gateway) << gateway.error();
  EXPECT_EQ(*gateway, env.app_dir() / "gateway");
  std::filesystem::remove_all(env.app_dir());
  ASSERT_TRUE(app_state_dir(app));
  EXPECT_TRUE(std::filesystem::is_directory(env.app_dir()));
}

TEST(Directories, ReportTheirErrorTexts) {
  TestEnvironment env;
  testing::TestShell shell;
  shell.start(nullptr, nullptr);
  auto app = testing::make_app(shell);

  // Both helpers report the data-folder failure with the same prefix, since the gateway folder is
  // found through the app folder.
  shell.fail("app_data_dir", "no data folder");
  EXPECT_EQ(app_state_dir(app).error(), "Failed to resolve the app data directory: no data folder");
  EXPECT_EQ(gateway_state_dir(app).error(), "Failed to resolve the app data directory: no data folder");
  // Called again with empty text before the later cases, which need the data folder to resolve.
  shell.fail("app_data_dir", "");

  std::filesystem::create_directories(env.app_dir());
  // A regular file where the gateway folder should be makes creation fail, and the system's "Not a
  // directory" text is appended after the path.
  std::ofstream(env.app_dir() / "gateway") << "a file in the way";
  EXPECT_EQ(gateway_state_dir(app).error(),
            "Failed to create gateway state directory at " + (env.app_dir() / "gateway").string() +
                ": Not a directory");

  std::filesystem::remove_all(env.app_dir());
  std::ofstream(env.app_dir()) << "a file in the way";
  EXPECT_EQ(app_state_dir(app).error(),
            "Failed to create app data directory at " + env.app_dir().string() + ": Not a directory");
}

}  // namespace
}  // namespace korvalent::core
