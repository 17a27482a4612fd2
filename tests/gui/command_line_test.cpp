// The app's command-line options, as a user types them: each answers and
// ends without starting the app (no display is offered, so a copy that tried
// would fail instead of answering) and without its lock.
#include <gtest/gtest.h>

#include <fstream>

#include "core/build_settings.h"
#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent {
namespace {

using namespace std::chrono_literals;

// Runs the built app with DISPLAY and WAYLAND_DISPLAY emptied, stdin discarded and both outputs
// captured. The first check throws when the app ran past the 60-second limit, the second when it
// could not be run; otherwise the exit status and captured text are returned.
os::Output run_app(std::vector<std::string> args) {
  os::Command app{testing::built("korvalent-desktop"), std::move(args), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}};
  app.in = os::Stdio::Discard;
  app.out = os::Stdio::Capture;
  app.err = os::Stdio::Capture;
  auto done = os::run_with_timeout(std::move(app), 60s);
  if (!done) throw std::runtime_error("the app did not answer within a minute");
  if (!*done) throw std::runtime_error(done->error());
  return **done;
}

// Version and help exit with 0, and usage errors exit with 2 and print only to stderr; --purge
// alone is refused because it goes with --uninstall. Stdout is compared by prefix only, since the
// help text goes on past its first line.
TEST(AppCommandLine, VersionHelpAndABadOptionAnswerWithoutStartingTheApp) {
  testing::TestEnvironment env;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
    std::string err;
  } cases[] = {
      {{"--version"},
       0,
       std::string(core::build_settings::kProductName) + " " + core::build_settings::kVersion + "\n",
       ""},
      {{"--help"}, 0, "Usage: korvalent-desktop [OPTION]\n", ""},
      {{"--bogus"}, 2, "", "korvalent-desktop: unknown option '--bogus' (--help lists the options)\n"},
      {{"--purge"}, 2, "", "korvalent-desktop: --purge and --yes go with --uninstall\n"},
  };
  for (const auto& c : cases) {
    auto answer = run_app(c.args);
    EXPECT_TRUE(answer.status.exited && answer.status.code == c.status) << c.args[0] << ": " << answer.status.describe();
    EXPECT_TRUE(answer.out.starts_with(c.out_starts)) << c.args[0] << ": " << answer.out;
    EXPECT_EQ(answer.err, c.err) << c.args[0];
  }
  // The help text must list --uninstall among its options.
  EXPECT_NE(run_app({"--help"}).out.find("  --uninstall"), std::string::npos);
  // None of these options may leave a lock file in the data folder.
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "desktop-shell.pid"));
}

// TestEnvironment provides a throwaway home. The test seeds the launcher and autostart desktop
// entries that uninstall should remove.
TEST(AppCommandLine, UninstallInAThrowAwayHomeLeavesNothingOfTheAppsOutsideItsDataFolder) {
  testing::TestEnvironment env;
  const auto launcher = env.home() / ".local/share/applications/com.korvalent.desktop.desktop";
  const auto autostart = env.home() / ".config/autostart/com.korvalent.desktop.desktop";
  for (const auto& entry : {launcher, autostart}) {
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\n";
  }
  // First run, with no data folder: both entries are reported in this order and removed, and no
  // data folder is created.
  auto answer = run_app({"--uninstall"});
  EXPECT_TRUE(answer.status.success()) << answer.status.describe() << ": " << answer.err;
  EXPECT_EQ(answer.out, "Removed " + launcher.string() + "\nRemoved " + autostart.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(launcher));
  EXPECT_FALSE(std::filesystem::exists(autostart));
  EXPECT_FALSE(std::filesystem::exists(env.app_dir())) << "a data folder was made where there was none";

  // Second run, with a data folder holding one file: without --purge the folder is kept, and the
  // message points to --purge.
  std::filesystem::create_directories(env.app_dir());
  std::ofstream(env.app_dir() / "pairing-context.json") << "{}";
  answer = run_app({"--uninstall"});
  EXPECT_TRUE(answer.status.success()) << answer.status.describe() << ": " << answer.err;
  EXPECT_EQ(answer.out, "Kept Korvalent's data in " + env.app_dir().string() + " (--purge removes it)\n");
  // The lock it held meanwhile is left free, naming no copy: taking the file
  // away while held would let a copy waiting on it run beside a later one.
  EXPECT_EQ(testing::slurp(env.app_dir() / "desktop-shell.pid"), "");

  // With --purge and --yes the folder goes too. Only the last line of output is checked, so
  // whatever is reported before it is left open.
  answer = run_app({"--uninstall", "--purge", "--yes"});
  EXPECT_TRUE(answer.status.success()) << answer.status.describe() << ": " << answer.err;
  EXPECT_TRUE(answer.out.ends_with("Removed " + env.app_dir().string() + "\n")) << answer.out;
  EXPECT_FALSE(std::filesystem::exists(env.app_dir()));
}

}  // namespace
}  // namespace korvalent
