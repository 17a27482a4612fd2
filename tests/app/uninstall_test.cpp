// --uninstall in a throw-away home: what it removes, what it says, and that
// the gateway is the only process it signals.
#include "app/uninstall.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/desktop_entries.h"
#include "core/pid.h"
#include "gateway/state_files.h"
#include "support/build_paths.h"
#include "support/launch_fixture.h"

namespace korvalent::app {
namespace {

using testing::slurp;

class Uninstall : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    app->sidecar.manage(sidecar);
    // Everything a paired, installed copy leaves outside its data folder.
    bundle = env.home() / "Applications" / "Korvalent.app";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "korvalent.desktop") << "[Desktop Entry]\nExec=korvalent-desktop\nIcon=korvalent\n";
    app::DesktopEntrySite site{"com.korvalent.desktop", bundle, app_dir()};
    ASSERT_TRUE(keep_launcher_entry(site));
    ASSERT_TRUE(keep_autostart_entry(site));
    std::filesystem::create_directories(unit().parent_path());
    std::ofstream(unit()) << "[Service]\n";
    ASSERT_TRUE(gateway::write_pairing_context(app, {"https://api.test", "ws_1", "L"}));
  }
  std::filesystem::path unit() const { return env.home() / ".config/systemd/user/ai.korvalent.agent-computer.service"; }
  std::filesystem::path launcher() const {
    return env.home() / ".local/share/applications/com.korvalent.desktop.desktop";
  }
  std::filesystem::path autostart() const { return env.home() / ".config/autostart/com.korvalent.desktop.desktop"; }

  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome run(const app::CommandLine& line, std::optional<bool> answer = std::nullopt) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status = uninstall(app, line, {.out = out, .err = err, .confirm = [&](const std::string&) { return answer; }});
    return {status, testing::written_to(out), testing::written_to(err)};
  }
  // Every file and link under the home, but the data folder and what the
  // test itself put there.
  std::vector<std::string> left_outside_data() const {
    std::vector<std::string> left;
    for (auto it = std::filesystem::recursive_directory_iterator(env.home()); it != decltype(it)(); ++it) {
      const auto& path = it->path();
      if (path == app_dir() || path == bundle.parent_path() || path == resources() || path == env.bin()) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_directory() && path.extension() != ".log" && path.extension() != ".pid")
        left.push_back(std::filesystem::relative(path, env.home()).string());
    }
    return left;
  }

  std::filesystem::path bundle;
};

TEST_F(Uninstall, StopsOnlyTheGatewayAndRemovesEveryEntryOutsideTheDataFolder) {
  auto gateway = outside_gateway();
  ASSERT_TRUE(gateway::write_gateway_pid(app, gateway->pid()));
  auto kills = env.recording_command("kill", "exec /bin/kill \"$@\"");
  auto outcome = run({.mode = app::CommandLine::Mode::Uninstall});

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "Stopped the gateway (process " + std::to_string(gateway->pid()) + ")\n" +
                             "Removed " + unit().string() + "\n" + "Removed " + launcher().string() + "\n" +
                             "Removed " + autostart().string() + "\n" + "Kept Korvalent's data in " +
                             app_dir().string() + " (--purge removes it)\n");
  EXPECT_EQ(left_outside_data(), std::vector<std::string>{});
  EXPECT_TRUE(gateway::is_turned_off_by_owner(app)) << "as Disconnect leaves it";
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "pairing-context.json"));
  // Every signal went to the gateway (liveness probes included).
  const std::string gateway_pid = std::to_string(gateway->pid());
  const std::string log = slurp(kills);
  ASSERT_NE(log, "");
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    std::string call = log.substr(at, end - at);
    EXPECT_TRUE(call.ends_with(" " + gateway_pid)) << call;
    at = end + 1;
  }
}

TEST_F(Uninstall, PurgeRemovesTheDataFolderOnlyWhenTheUserSaysSo) {
  struct Case {
    const char* name;
    app::CommandLine line;
    std::optional<bool> answer;
    int status;
    bool data_left;
    std::string last_line;
  } cases[] = {
      {"no terminal to ask on",
       {.mode = app::CommandLine::Mode::Uninstall, .purge = true},
       std::nullopt,
       1,
       true,
       "Kept " + app_dir().string() + ": no terminal to ask on (--yes removes it without asking)\n"},
      {"the user says no",
       {.mode = app::CommandLine::Mode::Uninstall, .purge = true},
       false,
       0,
       true,
       "Kept " + app_dir().string() + "\n"},
      {"the user says yes",
       {.mode = app::CommandLine::Mode::Uninstall, .purge = true},
       true,
       0,
       false,
       "Removed " + app_dir().string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(app_dir());
    auto outcome = run(c.line, c.answer);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE((c.status ? outcome.err : outcome.out).ends_with(c.last_line)) << outcome.out << outcome.err;
    EXPECT_EQ(std::filesystem::exists(app_dir()), c.data_left);
  }
}

TEST_F(Uninstall, WithYesTheDataFolderGoesWithoutAskingAndALinkInItIsNotFollowed) {
  auto outside = env.home() / "kept.txt";
  std::ofstream(outside) << "mine";
  std::filesystem::create_symlink(outside, app_dir() / "a-link");
  bool asked = false;
  std::FILE* out = std::tmpfile();
  int status = uninstall(app, {.mode = app::CommandLine::Mode::Uninstall, .purge = true, .yes = true},
                         {.out = out, .err = out, .confirm = [&](const std::string&) {
                            asked = true;
                            return std::optional<bool>(false);
                          }});
  std::fclose(out);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(std::filesystem::exists(app_dir()));
  EXPECT_EQ(slurp(outside), "mine");
}

TEST_F(Uninstall, WithoutADataFolderNoneIsMade) {
  std::filesystem::remove_all(app_dir());
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "--purge --yes" : "plain");
    std::ofstream(unit()) << "[Service]\n";
    auto outcome = run({.mode = app::CommandLine::Mode::Uninstall, .purge = purge, .yes = purge});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(outcome.out.starts_with("Removed " + unit().string() + "\n")) << outcome.out;
    EXPECT_FALSE(std::filesystem::exists(unit()));
    EXPECT_FALSE(std::filesystem::exists(app_dir()));
  }
  EXPECT_EQ(left_outside_data(), std::vector<std::string>{});
}

// A copy of the app in a process of its own holds the lock in the data
// folder, as a running copy does.
class UninstallBesideACopy : public Uninstall {
 protected:
  void SetUp() override {
    Uninstall::SetUp();
    os::Command command{testing::built("korvalent_lock_contender").string(), {"60000"}};
    command.out = os::Stdio::Capture;
    auto started = os::spawn(command);
    ASSERT_TRUE(started) << started.error();
    copy.emplace(std::move(*started));
    ASSERT_TRUE(testing::eventually([&] { return slurp(app_dir() / "desktop-shell.pid") == pid(); }))
        << "the copy did not take the lock";
  }
  void TearDown() override {
    end_copy();
    Uninstall::TearDown();
  }
  std::string pid() const { return std::to_string(copy->id()); }
  void end_copy() {
    if (!copy) return;
    ::kill(static_cast<pid_t>(copy->id()), SIGKILL);
    (void)copy->wait();
    copy.reset();
  }

  std::optional<os::Child> copy;
};

TEST_F(UninstallBesideACopy, PurgeRemovesTheDataOnlyOnceTheCopyHasQuit) {
  const app::CommandLine purge{.mode = app::CommandLine::Mode::Uninstall, .purge = true, .yes = true};
  // No session bus: the copy cannot be asked.
  shell.fail("quit_app_name", "Could not connect: No such file or directory");
  auto unreachable = run(purge);
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.err, "Kept " + app_dir().string() + ": Korvalent is running (process " + pid() +
                                 ") and could not be asked to quit (Could not connect: No such file or directory); "
                                 "quit it from its menu-bar item and try again\n");
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "pairing-context.json"));

  // Asked, it stays.
  shell.fail("quit_app_name", "");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int stays = uninstall(app, purge, {.out = out, .err = err, .quit_wait = std::chrono::milliseconds(300)});
  const std::string stays_out = testing::written_to(out), stays_err = testing::written_to(err);
  EXPECT_EQ(stays, 1);
  EXPECT_EQ(stays_err, "Kept " + app_dir().string() + ": Korvalent is running (process " + pid() +
                           ") and did not quit when asked; quit it from its menu-bar item and try again\n");
  EXPECT_EQ(stays_out.find("Removed " + app_dir().string()), std::string::npos) << stays_out;
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "pairing-context.json"));
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "desktop-shell.pid")) << "the running copy's lock file went";

  // Asked, it quits.
  shell.on_quit_request([&] { end_copy(); });
  auto quits = run(purge);
  EXPECT_EQ(quits.status, 0) << quits.err;
  EXPECT_EQ(quits.err, "");
  EXPECT_TRUE(quits.out.ends_with("Removed " + app_dir().string() + "\n")) << quits.out;
  EXPECT_FALSE(std::filesystem::exists(app_dir()));
  auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "quit_app_name com.korvalent.desktop"), 3);
}

TEST_F(UninstallBesideACopy, APlainUninstallLeavesTheCopyAlone) {
  auto outcome = run({.mode = app::CommandLine::Mode::Uninstall});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "quit_app_name com.korvalent.desktop"), 0);
  EXPECT_TRUE(core::process_running(copy->id()));
  EXPECT_EQ(slurp(app_dir() / "desktop-shell.pid"), pid());
}

}  // namespace
}  // namespace korvalent::app
