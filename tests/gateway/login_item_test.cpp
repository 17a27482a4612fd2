/*
 * Tests installing and removing the gateway's automatic restart by running small shell scripts
 * that env.fake_command and env.recording_command place in env.bin(). Installing runs the given
 * runtime with the entry script and settings, then turns its exit status, signal, stdout and
 * stderr into a GatewaySupervisorOutcome. Removal is checked twice: for
 * LoginItemKind::LaunchAgent, a plist under Library/LaunchAgents plus a launchctl bootout, and by
 * default a systemd user unit plus two systemctl calls. Each removal test checks the result or
 * error text, whether the file is gone and the exact command log.
 */
#include "gateway/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/files.h"
#include "support/environment.h"
#include "support/launch_fixture.h"

namespace korvalent::gateway {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::slurp;
using testing::TestEnvironment;

// Detail expected when the install step runs past its time limit. Attempted stays true and ok
// stays false.
const std::string kTimeoutDetail =
    "Timed out installing automatic restart. The Rorez Iruzadar is running, but will not come back on its own "
    "after this computer restarts until this is retried.";

// A runtime that ignores the entry script and runs the given shell body.
std::string fake_runtime(TestEnvironment& env, const std::string& body) {
  // Each call rewrites the same fake-node script, so every case in a loop reuses one
  // TestEnvironment. The full path is returned, so the runtime is run from that path rather than
  // found on PATH.
  env.fake_command("fake-node", body);
  return (env.bin() / "fake-node").string();
}

// On exit 0 the detail is the trimmed stdout, or "Automatic restart installed." when stdout is
// blank, and stderr is ignored. On a nonzero exit or a signal the detail appends trimmed stderr,
// falling back to stdout, or nothing, as the exit 2 case shows. A lone 0xFF byte comes back as
// U+FFFD, encoded EF BF BD.
TEST(InstallGatewaySupervisor, MapsWhatTheInstallStepDid) {
  TestEnvironment env;
  struct Case {
    std::string body;
    GatewaySupervisorOutcome expected;
  } cases[] = {
      {"exit 0", {true, true, "Automatic restart installed."}},
      {"echo '   '; echo oops >&2; exit 0", {true, true, "Automatic restart installed."}},
      {"printf '  Installed login item ai.test\\n\\n'", {true, true, "Installed login item ai.test"}},
      {"echo 'plist not writable'; exit 1", {true, false, "Supervisor install exited with exit status: 1: plist not writable"}},
      {"echo out; echo ' launchctl failed ' >&2; exit 3",
       {true, false, "Supervisor install exited with exit status: 3: launchctl failed"}},
      {"exit 2", {true, false, "Supervisor install exited with exit status: 2: "}},
      {"echo dying; kill -9 $$", {true, false, "Supervisor install exited with signal: 9 (SIGKILL): dying"}},
      {"printf 'ok \\377'", {true, true, "ok \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    auto outcome = install_gateway_supervisor(fake_runtime(env, c.body), "/entry.js", env.home() / "gw", "https://a.test");
    EXPECT_EQ(outcome.attempted, c.expected.attempted) << c.body;
    EXPECT_EQ(outcome.ok, c.expected.ok) << c.body;
    EXPECT_EQ(outcome.detail, c.expected.detail) << c.body;
  }
}

// The fake logs its arguments and its sorted KORVALENT_ environment. The expected log has only the
// entry script as argument, the label passed through from the caller's environment, no
// pairing-token variable, and no stdin line.
TEST(InstallGatewaySupervisor, PassesItsModeAndSettingsButNoTokenOfItsOwn) {
  TestEnvironment env;
  ScopedEnv label("KORVALENT_LAUNCHD_LABEL", "ai.test.label");
  auto log = env.home() / "install.log";
  // `read line` fails when stdin yields no line, so no stdin= entry is written. The trailing `exit
  // 0` keeps the status at success either way.
  auto runtime = fake_runtime(env, "{ echo \"args=$*\"; env | grep -E '^KORVALENT_' | sort; } > '" + log.string() +
                                       "'; read line && echo \"stdin=$line\" >> '" + log.string() + "'; exit 0");
  auto outcome = install_gateway_supervisor(runtime, "/opt/gw/dist/index.js", "/state/gateway", "https://a.test/api");
  EXPECT_TRUE(outcome.ok) << outcome.detail;
  EXPECT_EQ(slurp(log),
            "args=/opt/gw/dist/index.js\n"
            "KORVALENT_GATEWAY_API_URL=https://a.test/api\n"
            "KORVALENT_GATEWAY_DESKTOP_MANAGED=1\n"
            "KORVALENT_GATEWAY_INSTALL_SUPERVISOR=1\n"
            "KORVALENT_GATEWAY_STATE_DIR=/state/gateway\n"
            "KORVALENT_LAUNCHD_LABEL=ai.test.label\n");
}

TEST(InstallGatewaySupervisor, ReportsAStepThatCannotRunOrDoesNotFinish) {
  TestEnvironment env;
  // A runtime that cannot be spawned still counts as attempted. Its detail is a fixed prefix
  // followed by the OS error text.
  auto missing = install_gateway_supervisor((env.home() / "no-node").string(), "/e.js", "/s", "https://a");
  EXPECT_EQ(missing.attempted, true);
  EXPECT_EQ(missing.ok, false);
  EXPECT_EQ(missing.detail, "Failed to run the supervisor install step: No such file or directory");

  // exec makes sleep the runtime process itself, and it runs far past the 300 ms limit passed as
  // the last argument.
  auto hung = install_gateway_supervisor(fake_runtime(env, "exec sleep 20"), "/e.js", "/s", "https://a", 300ms);
  EXPECT_EQ(hung.attempted, true);
  EXPECT_EQ(hung.ok, false);
  EXPECT_EQ(hung.detail, kTimeoutDetail);
}

// alphabetical order would put detail before ok, so the object must keep insertion order. The
// embedded quotes come back escaped.
TEST(SupervisorOutcomeJson, KeysInDeclarationOrder) {
  EXPECT_EQ(supervisor_outcome_json({true, false, "Already \"x\""}).dump(),
            R"({"attempted":true,"ok":false,"detail":"Already \"x\""})");
}

// The launchd item, which the macOS build removes; the Linux build's is below.
class RemoveGatewaySupervision : public ::testing::Test {
 protected:
  std::filesystem::path plist(const std::string& label) {
    return env.home() / "Library" / "LaunchAgents" / (label + ".plist");
  }
  // The exact line the recording launchctl writes for one bootout of this user's gui domain under
  // the label.
  std::string target(const std::string& label) { return "bootout gui/" + std::to_string(::getuid()) + "/" + label + "\n"; }

  TestEnvironment env;
  // Declared after env because its initializer uses env, and members initialize in declaration
  // order. The command exits 5 with output on both streams, and the tests still expect removal to
  // succeed.
  std::filesystem::path launchctl_log = env.recording_command("launchctl", "echo noise; echo more >&2; exit 5");
};

// An unset, blank, empty or non-UTF-8 label variable falls back to the default label. Any other
// value is trimmed, so "  ai.test.custom \n" becomes ai.test.custom.
TEST_F(RemoveGatewaySupervision, UnloadsAndDeletesUnderTheLabel) {
  struct Case {
    std::optional<std::string> label_env;
    std::string label;
  } cases[] = {
      {std::nullopt, "ai.korvalent.agent-computer"},
      {"   ", "ai.korvalent.agent-computer"},
      {"", "ai.korvalent.agent-computer"},
      {"\xff\xfe", "ai.korvalent.agent-computer"},
      {"  ai.test.custom \n", "ai.test.custom"},
  };
  for (const auto& c : cases) {
    ScopedEnv label("KORVALENT_LAUNCHD_LABEL", c.label_env);
    std::filesystem::create_directories(plist(c.label).parent_path());
    ASSERT_TRUE(os::write_file(plist(c.label), "<plist/>"));
    // Clearing the log each round leaves only this call's single bootout line to compare.
    std::filesystem::remove(launchctl_log);
    EXPECT_TRUE(remove_gateway_supervision(LoginItemKind::LaunchAgent)) << c.label;
    EXPECT_FALSE(std::filesystem::exists(plist(c.label))) << c.label;
    EXPECT_EQ(slurp(launchctl_log), target(c.label));
  }
}

// With no plist, bootout is still attempted and removal succeeds. Then launchctl is deleted and
// PATH holds only env.bin(), so the command cannot be found at all, and removal still succeeds.
TEST_F(RemoveGatewaySupervision, NothingInstalledIsSuccess) {
  ScopedEnv label("KORVALENT_LAUNCHD_LABEL", std::nullopt);
  EXPECT_TRUE(remove_gateway_supervision(LoginItemKind::LaunchAgent));
  EXPECT_EQ(slurp(launchctl_log), target("ai.korvalent.agent-computer"));
  std::filesystem::remove(env.bin() / "launchctl");  // not even launchctl
  ScopedEnv path("PATH", env.bin().string());
  EXPECT_TRUE(remove_gateway_supervision(LoginItemKind::LaunchAgent));
}

// A directory at the plist path cannot be deleted as a file. The error quotes the path with the OS
// message, and the directory is left as it was.
TEST_F(RemoveGatewaySupervision, APropertyListThatCannotBeDeletedIsReported) {
  ScopedEnv label("KORVALENT_LAUNCHD_LABEL", std::nullopt);
  auto path = plist("ai.korvalent.agent-computer");
  std::filesystem::create_directories(path);
  auto removed = remove_gateway_supervision(LoginItemKind::LaunchAgent);
  ASSERT_FALSE(removed);
  EXPECT_EQ(testing::error_of(removed), "Automatic start could not be turned off (" + path.string() +
                                 ": Is a directory), so this computer may start serving again after you restart it.");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// An unset, empty or relative HOME fails with the same message. The empty log after the loop shows
// launchctl was never called.
TEST_F(RemoveGatewaySupervision, NeedsAUsableHome) {
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("relative/home")}) {
    ScopedEnv unset("HOME", home);
    auto removed = remove_gateway_supervision(LoginItemKind::LaunchAgent);
    ASSERT_FALSE(removed);
    EXPECT_EQ(testing::error_of(removed), "Could not resolve this user's home directory.");
  }
  EXPECT_EQ(slurp(launchctl_log), "");
}

// Same checks for the systemd build: the unit lives at <config home>/systemd/user/<label>.service.
class RemoveSystemdUnit : public ::testing::Test {
 protected:
  std::filesystem::path unit(const std::filesystem::path& config_home, const std::string& label) {
    return config_home / "systemd" / "user" / (label + ".service");
  }
  std::string calls(const std::string& label) {
    // Expected systemctl log for one removal: disable --now --no-block of the unit, then
    // daemon-reload.
    return "--user disable --now --no-block " + label + ".service\n--user daemon-reload\n";
  }

  TestEnvironment env;
  // Every systemctl call fails with a bus error and exit 1, yet the removal tests below still
  // expect success.
  std::filesystem::path systemctl_log =
      env.recording_command("systemctl", "echo 'Failed to connect to bus: No medium found' >&2; exit 1");
};

// An XDG_CONFIG_HOME that is unset, empty or relative is ignored in favour of HOME/.config, and
// only an absolute one is used. The label is trimmed, and a blank one falls back to the default.
TEST_F(RemoveSystemdUnit, DisablesStopsAndDeletesTheUnitNamedFromTheLabel) {
  const auto config = env.home() / "elsewhere" / "config";
  struct Case {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> label_env;
    std::filesystem::path config_home;
    std::string label;
  } cases[] = {
      {std::nullopt, std::nullopt, env.home() / ".config", "ai.korvalent.agent-computer"},
      {"", "   ", env.home() / ".config", "ai.korvalent.agent-computer"},
      {"relative/config", " ai.test.custom ", env.home() / ".config", "ai.test.custom"},
      {config.string(), std::nullopt, config, "ai.korvalent.agent-computer"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv label("KORVALENT_LAUNCHD_LABEL", c.label_env);
    const auto file = unit(c.config_home, c.label);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(os::write_file(file, "[Service]\n"));
    // Cleared each round so the log holds just this call's two systemctl lines.
    std::filesystem::remove(systemctl_log);
    EXPECT_TRUE(remove_gateway_supervision()) << c.label;
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(slurp(systemctl_log), calls(c.label)) << file;
  }
}

// With no unit file both systemctl calls still happen and removal succeeds. With systemctl missing
// from PATH, removal also succeeds.
TEST_F(RemoveSystemdUnit, NothingInstalledOrNoServiceManagerIsSuccess) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv label("KORVALENT_LAUNCHD_LABEL", std::nullopt);
  EXPECT_TRUE(remove_gateway_supervision());
  EXPECT_EQ(slurp(systemctl_log), calls("ai.korvalent.agent-computer"));
  std::filesystem::remove(env.bin() / "systemctl");
  ScopedEnv path("PATH", env.bin().string());
  EXPECT_TRUE(remove_gateway_supervision());
}

// A directory at the unit path gives the same error format as the launchd case and stays in place.
TEST_F(RemoveSystemdUnit, AUnitThatCannotBeDeletedIsReported) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv label("KORVALENT_LAUNCHD_LABEL", std::nullopt);
  const auto file = unit(env.home() / ".config", "ai.korvalent.agent-computer");
  std::filesystem::create_directories(file);
  auto removed = remove_gateway_supervision();
  ASSERT_FALSE(removed);
  EXPECT_EQ(testing::error_of(removed), "Automatic start could not be turned off (" + file.string() +
                                            ": Is a directory), so this computer may start serving again after you "
                                            "restart it.");
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

// A relative XDG_CONFIG_HOME with an unset or relative HOME fails before any systemctl call.
TEST_F(RemoveSystemdUnit, NeedsAnAbsoluteConfigFolderOrHome) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("relative/home")}) {
    ScopedEnv unset("HOME", home);
    auto removed = remove_gateway_supervision();
    ASSERT_FALSE(removed);
    EXPECT_EQ(testing::error_of(removed), "Could not resolve this user's home directory.");
  }
  EXPECT_EQ(slurp(systemctl_log), "");
  // Without HOME an absolute XDG_CONFIG_HOME is enough.
  ScopedEnv no_home("HOME", std::nullopt);
  // This ScopedEnv is declared after the earlier one, so it is destroyed first and the earlier one
  // then restores the original value.
  ScopedEnv absolute("XDG_CONFIG_HOME", (env.home() / "cfg").string());
  EXPECT_TRUE(remove_gateway_supervision());
}

}  // namespace
}  // namespace korvalent::gateway
