// --uninstall in a throw-away home: what it removes, what it says, and that
// the gateway is the only process it signals.
#include "app/uninstall.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "app/desktop_entries.h"
#include "core/pid.h"
#include "gateway/state_files.h"
#include "support/build_paths.h"
#include "support/launch_fixture.h"

namespace korvalent::app {
namespace {

using testing::slurp;

// Each test starts from a paired, installed layout, with the sidecar state managed by the app.
class Uninstall : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    app->sidecar.manage(sidecar);
    put_in_place();
  }
  // Everything a paired, installed copy leaves outside its data folder, and
  // its pairing in it.
  void put_in_place() {
    std::filesystem::create_directories(app_dir() / "gateway");
    // Clearing the marker makes the owner-turned-off check start false, so tests can see uninstall
    // set it.
    std::filesystem::remove(app_dir() / "turned-off.marker");
    bundle = env.home() / "Applications" / "Korvalent.app";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "korvalent.desktop") << "[Desktop Entry]\nExec=korvalent-desktop\nIcon=korvalent\n";
    app::DesktopEntrySite site{"com.korvalent.desktop", bundle, app_dir()};
    // Both entries must be kept here so that all three files outside the data folder (the unit,
    // the launcher entry and the autostart entry) exist before each uninstall.
    ASSERT_TRUE(keep_launcher_entry(site));
    ASSERT_TRUE(keep_autostart_entry(site));
    std::filesystem::create_directories(unit().parent_path());
    std::ofstream(unit()) << "[Service]\n";
    // The pairing context lives in the data folder. Tests check that it survives unless the folder
    // is purged.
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
  // Standard output and standard error go to temporary files. The confirm callback answers every
  // question with answer; nullopt stands for having no terminal to ask on.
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
    // Walks the whole home. The data folder, the bundle's parent, the resources and env.bin are
    // skipped without being entered, so only what an install places elsewhere is listed, sorted
    // for comparison.
    for (auto it = std::filesystem::recursive_directory_iterator(env.home()); it != decltype(it)(); ++it) {
      const auto& path = it->path();
      if (path == app_dir() || path == bundle.parent_path() || path == resources() || path == env.bin()) {
        // disable_recursion_pending keeps the iterator from descending into the skipped directory.
        it.disable_recursion_pending();
        continue;
      }
      // Directories, .log files and .pid files never count.
      if (!it->is_directory() && path.extension() != ".log" && path.extension() != ".pid")
        left.push_back(std::filesystem::relative(path, env.home()).string());
    }
    std::sort(left.begin(), left.end());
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
  // Order matters: the gateway is stopped first, then the unit, the launcher entry and the
  // autostart entry are removed, and the kept-data line comes last.
  EXPECT_EQ(outcome.out, "Stopped the gateway (process " + std::to_string(gateway->pid()) + ")\n" +
                             "Removed " + unit().string() + "\n" + "Removed " + launcher().string() + "\n" +
                             "Removed " + autostart().string() + "\n" + "Kept Korvalent's data in " +
                             app_dir().string() + " (--purge removes it)\n");
  EXPECT_EQ(left_outside_data(), std::vector<std::string>{});
  // Uninstall leaves the owner-turned-off state set.
  EXPECT_TRUE(gateway::is_turned_off_by_owner(app)) << "as Disconnect leaves it";
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "pairing-context.json"));
  // Every signal went to the gateway (liveness probes included).
  const std::string gateway_pid = std::to_string(gateway->pid());
  const std::string log = slurp(kills);
  ASSERT_NE(log, "");
  // Each newline-ended line is one kill call. Its last argument must be the gateway's pid.
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    std::string call = log.substr(at, end - at);
    EXPECT_TRUE(call.ends_with(" " + gateway_pid)) << call;
    at = end + 1;
  }
}

TEST_F(Uninstall, PurgeRemovesTheDataFolderOnlyWhenTheUserSaysSo) {
  // With no answer the status is 1 and the reason goes to stderr. A no keeps the folder with
  // status 0, and a yes removes it.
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
    // The folder is recreated before each case, since the yes case removes it.
    std::filesystem::create_directories(app_dir());
    auto outcome = run(c.line, c.answer);
    EXPECT_EQ(outcome.status, c.status);
    // A non-zero status means the last line is checked on stderr; otherwise it is checked on
    // stdout.
    EXPECT_TRUE((c.status ? outcome.err : outcome.out).ends_with(c.last_line)) << outcome.out << outcome.err;
    EXPECT_EQ(std::filesystem::exists(app_dir()), c.data_left);
  }
}

TEST_F(Uninstall, WithYesTheDataFolderGoesWithoutAskingAndALinkInItIsNotFollowed) {
  auto outside = env.home() / "kept.txt";
  std::ofstream(outside) << "mine";
  // The link sits inside the data folder but points at a file outside it. Removing the folder must
  // delete the link without touching its target.
  std::filesystem::create_symlink(outside, app_dir() / "a-link");
  bool asked = false;
  std::FILE* out = std::tmpfile();
  // With yes set, confirm must not be called. It would answer false, so a removed folder also
  // shows that it was not consulted.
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

// --purge keeps the data folder, with one line, where removing it would not
// take Korvalent's data away: the gateway still runs and uses it, or the
// folder is a link and the data lies where it points. The rest still goes.
TEST_F(Uninstall, PurgeKeepsTheDataFolderWhereRemovingItWouldLeaveTheDataBehind) {
  const auto elsewhere = env.home() / "synced" / "korvalent-data";
  struct Row {
    const char* name;
    std::function<std::unique_ptr<testing::OutsideProcess>()> arrange;
    std::string last_err;
    std::filesystem::path data;  // where pairing-context.json must still be
  } rows[] = {
      {"the gateway cannot be stopped",
       [&] {
         // Signals go nowhere: the gateway outlives every stop.
         env.recording_command("kill", "exit 0");
         auto gateway = outside_gateway();
         EXPECT_TRUE(gateway::write_gateway_pid(app, gateway->pid()));
         return gateway;
       },
       "Kept " + app_dir().string() + ": the gateway could not be turned off\n", app_dir()},
      {"the data folder is a link",
       [&] {
         // Moves the data elsewhere and puts a directory link where the folder was.
         std::filesystem::create_directories(elsewhere.parent_path());
         std::filesystem::rename(app_dir(), elsewhere);
         std::filesystem::create_directory_symlink(elsewhere, app_dir());
         return std::unique_ptr<testing::OutsideProcess>();
       },
       "Kept " + app_dir().string() + ": it is a link, and Korvalent's data is where it points (" +
           elsewhere.string() + "); remove that yourself if you mean to\n",
       elsewhere},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row rebuilds the installed layout, because the row before it removed the entries.
    put_in_place();
    auto gateway = row.arrange();
    // Purge and yes are set and the answer is yes, so only the row's condition keeps the folder.
    auto outcome = run({.mode = app::CommandLine::Mode::Uninstall, .purge = true, .yes = true}, true);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.ends_with(row.last_err)) << outcome.err;
    EXPECT_EQ(outcome.out.find("Removed " + app_dir().string()), std::string::npos) << outcome.out;
    EXPECT_TRUE(std::filesystem::exists(row.data / "pairing-context.json"));
    // symlink_status looks at the link itself without following it, so a kept link counts as
    // existing.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(app_dir())));
    EXPECT_FALSE(std::filesystem::exists(launcher())) << "the rest goes all the same";
    if (gateway) std::filesystem::remove(env.bin() / "kill");
  }
}

TEST_F(Uninstall, WithoutADataFolderNoneIsMade) {
  // With the data folder gone, neither mode may create it on the way.
  std::filesystem::remove_all(app_dir());
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "--purge --yes" : "plain");
    // The unit is rewritten each time because the previous pass removed it.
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
  // A running copy exists before every test body starts.
  void SetUp() override {
    Uninstall::SetUp();
    start_copy();
  }
  void TearDown() override {
    end_copy();
    Uninstall::TearDown();
  }
  void start_copy() {
    // Spawns the lock holder with its output captured, then waits until the pid file names it.
    os::Command command{testing::built("korvalent_lock_contender").string(), {"60000"}};
    command.out = os::Stdio::Capture;
    auto started = os::spawn(command);
    ASSERT_TRUE(started) << started.error();
    copy.emplace(std::move(*started));
    ASSERT_TRUE(testing::eventually([&] { return slurp(app_dir() / "desktop-shell.pid") == pid(); }))
        << "the copy did not take the lock";
  }
  std::string pid() const { return std::to_string(copy->id()); }
  // SIGKILL followed by wait reaps the process. The reset makes any later call return at once.
  void end_copy() {
    if (!copy) return;
    ::kill(static_cast<pid_t>(copy->id()), SIGKILL);
    (void)copy->wait();
    copy.reset();
  }

  std::optional<os::Child> copy;
};

// With or without --purge, the copy that runs is asked to quit before
// anything is turned off: left running, it would turn on again what the
// uninstall turns off. One that cannot be asked, or stays, keeps everything.
TEST_F(UninstallBesideACopy, TheRunningCopyQuitsBeforeAnythingIsTurnedOffOrNothingIsTouched) {
  const app::CommandLine plain{.mode = app::CommandLine::Mode::Uninstall};
  const app::CommandLine purge{.mode = app::CommandLine::Mode::Uninstall, .purge = true, .yes = true};
  const std::string no_bus = "Could not connect: No such file or directory";
  struct Row {
    const char* name;
    app::CommandLine line;
    // A non-empty value makes quit_app_name fail with that text, so the copy cannot be asked to
    // quit.
    std::string bus_error;  // empty: the copy can be asked
    bool quits;
    std::string err;  // {pid} stands for the copy's process id
  } rows[] = {
      {"plain, the copy quits", plain, "", true, ""},
      {"purge, the copy quits", purge, "", true, ""},
      {"plain, the copy stays", plain, "", false,
       "Removed nothing: Korvalent is running (process {pid}) and did not quit when asked; quit it from its "
       "menu-bar item and try again\n"},
      {"purge, the copy stays", purge, "", false,
       "Removed nothing: Korvalent is running (process {pid}) and did not quit when asked; quit it from its "
       "menu-bar item and try again\n"},
      {"plain, no session bus", plain, no_bus, false,
       "Removed nothing: Korvalent is running (process {pid}) and could not be asked to quit (" + no_bus +
           "); quit it from its menu-bar item and try again\n"},
      {"purge, no session bus", purge, no_bus, false,
       "Removed nothing: Korvalent is running (process {pid}) and could not be asked to quit (" + no_bus +
           "); quit it from its menu-bar item and try again\n"},
  };
  const std::vector<std::string> installed = left_outside_data();
  // This snapshot is taken once and used as the installed state for every row.
  ASSERT_EQ(installed.size(), 3u) << "the login item and both entries";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A row whose copy quit leaves neither the layout nor a copy, so both are rebuilt.
    if (!copy) {
      put_in_place();
      start_copy();
    }
    const std::string copy_pid = pid();
    shell.fail("quit_app_name", row.bus_error);
    std::optional<std::vector<std::string>> at_quit;
    std::optional<bool> turned_off_at_quit;
    // At the moment of the quit request, records what is still installed and whether the gateway
    // is already turned off. The copy is ended only where the row says it quits.
    shell.on_quit_request([&] {
      at_quit = left_outside_data();
      turned_off_at_quit = gateway::is_turned_off_by_owner(app);
      if (row.quits) end_copy();
    });
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // quit_wait bounds how long uninstall waits for the copy to go.
    int status = uninstall(app, row.line, {.out = out, .err = err, .quit_wait = std::chrono::milliseconds(300)});
    const std::string said = testing::written_to(out), complaint = testing::written_to(err);

    std::string expected_err = row.err;
    // Replaces the five characters of {pid} with the copy's real pid.
    if (auto at = expected_err.find("{pid}"); at != std::string::npos) expected_err.replace(at, 5, copy_pid);
    EXPECT_EQ(complaint, expected_err);
    // The status is 1 exactly when a complaint is expected.
    EXPECT_EQ(status, expected_err.empty() ? 0 : 1);
    if (row.bus_error.empty()) {
      ASSERT_TRUE(at_quit) << "the copy was not asked to quit";
      EXPECT_EQ(*at_quit, installed) << "something was removed before the copy was asked to quit";
      EXPECT_EQ(turned_off_at_quit, false) << "turned off before the copy was asked to quit";
    }
    // A copy that stays means nothing is said, nothing is removed, the gateway is not turned off,
    // and the copy's lock file is left intact.
    if (!row.quits) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(left_outside_data(), installed);
      EXPECT_FALSE(gateway::is_turned_off_by_owner(app));
      EXPECT_TRUE(core::process_running(copy->id()));
      EXPECT_EQ(slurp(app_dir() / "desktop-shell.pid"), copy_pid) << "the running copy's lock file went";
      continue;
    }
    EXPECT_EQ(left_outside_data(), std::vector<std::string>{});
    // The data folder exists afterwards only without purge.
    EXPECT_EQ(std::filesystem::exists(app_dir()), !row.line.purge);
    EXPECT_TRUE(said.ends_with(row.line.purge ? "Removed " + app_dir().string() + "\n"
                                              : "Kept Korvalent's data in " + app_dir().string() +
                                                    " (--purge removes it)\n"))
        << said;
  }
  // Clears the hook so it no longer refers to this test's locals.
  shell.on_quit_request(nullptr);
}

}  // namespace
}  // namespace korvalent::app
