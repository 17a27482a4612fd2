#include "core/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::core {
namespace {

using testing::ScopedEnv;
using testing::slurp;
using testing::TestEnvironment;

class InstanceLock : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    std::filesystem::create_directories(env.app_dir());
  }
  std::filesystem::path lock_file() const { return env.app_dir() / "desktop-shell.pid"; }
  std::string own_pid() const { return std::to_string(::getpid()); }

  TestEnvironment env;
  testing::TestShell shell;
  AppHandle app;
};

TEST_F(InstanceLock, AnotherCopyInTheProcessListIsFocused) {
  // Another install location, same executable file name; a path with a space
  // is cut at the space and so not recognised. The copy is a process of this
  // user's that started before this one (this test's parent stands in).
  const std::string other = std::to_string(::getppid());
  env.fake_command("ps", "echo '  1 /sbin/init'; echo '" + own_pid() +
                             " /here/korvalent_tests'; echo 'garbage line'; "
                             "echo '12 /Applications/My Apps/korvalent_tests'; echo '+" + other +
                             " /opt/elsewhere/korvalent_tests --flag'");
  auto osascript = env.recording_command("osascript");
  auto outcome = acquire_desktop_shell_lock(app);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<AnotherInstanceRunning>(*outcome));
  EXPECT_EQ(std::to_string(std::get<AnotherInstanceRunning>(*outcome).pid), other);
#ifdef __APPLE__
  EXPECT_EQ(slurp(osascript), "-e tell application \"System Events\" to set frontmost of (first process whose unix id is " +
                                  other + ") to true\n");
#else
  // No AppleScript here: the running copy is asked through its bus name.
  EXPECT_EQ(slurp(osascript), "");
  auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "activate_app_name com.korvalent.desktop"), calls.end());
#endif
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

TEST_F(InstanceLock, StaleGarbageOrOwnLockFilesAreOverwritten) {
  auto gone = os::spawn({"true", {}});
  ASSERT_TRUE(gone);
  uint32_t dead_pid = gone->id();
  (void)gone->wait();
  // A live process that is no copy of the app: after a crash, the recorded
  // number may have been given to any process since.
  auto sleeper = os::spawn({"sleep", {"30"}});
  ASSERT_TRUE(sleeper);
  const std::string live_pid = std::to_string(sleeper->id());
  for (const std::string& content :
       {std::to_string(dead_pid), std::string("not a pid"), own_pid(), std::string("0"), live_pid, " " + live_pid + "\n"}) {
    std::ofstream(lock_file()) << content;
    auto outcome = acquire_desktop_shell_lock(app);
    ASSERT_TRUE(outcome) << content;
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(*outcome)) << content;
    EXPECT_EQ(slurp(lock_file()), own_pid()) << content;
  }
  ::kill(static_cast<pid_t>(sleeper->id()), SIGKILL);
  (void)sleeper->wait();
}

TEST_F(InstanceLock, UnwritableLockFileIsAnError) {
  std::filesystem::create_directories(lock_file());
  auto outcome = acquire_desktop_shell_lock(app);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Failed to write desktop shell lock at " + lock_file().string() + ": Is a directory");
}

TEST_F(InstanceLock, ReleaseRemovesOnlyItsOwnLock) {
  std::ofstream(lock_file()) << "99999";
  release_desktop_shell_lock(lock_file());
  EXPECT_TRUE(std::filesystem::exists(lock_file()));
  std::ofstream(lock_file()) << own_pid() << "\n";
  release_desktop_shell_lock(lock_file());
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

// Copies of the app in processes of their own: the real process list, the
// real lock, and an executable named for this test alone so that no other
// test's copies take part.
class InstanceLockCopies : public InstanceLock {
 protected:
  void SetUp() override {
    InstanceLock::SetUp();
    env.fake_command("ps", "exec /bin/ps \"$@\"");
    // Others must reach the copy of the program (one test runs it as another user).
    std::filesystem::permissions(env.home(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    std::filesystem::create_directories(env.home() / "app");
    std::filesystem::permissions(env.home() / "app", std::filesystem::perms(0755));
    std::filesystem::copy_file(testing::built("korvalent_lock_contender"), program);
  }
  os::Command copy(const std::string& hold_ms, const std::string& go = "") const {
    os::Command command{program.string(), {hold_ms}};
    if (!go.empty()) command.args.push_back(go);
    command.out = os::Stdio::Capture;
    return command;
  }

  std::filesystem::path program = env.home() / "app" / ("korvalent-copy-" + std::to_string(::getpid()));
};

TEST_F(InstanceLockCopies, OfTwoCopiesStartedAtTheSameInstantExactlyOneStays) {
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto go = env.home() / ("go-" + std::to_string(trial));
    auto first = os::spawn(copy("1000", go.string()));
    auto second = os::spawn(copy("1000", go.string()));
    ASSERT_TRUE(first && second);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both are up and waiting
    std::ofstream(go) << "go";
    auto a = first->wait_with_output(), b = second->wait_with_output();
    ASSERT_TRUE(a && b);
    std::multiset<std::string> said{a->out, b->out};
    EXPECT_EQ(said, (std::multiset<std::string>{"leaves\n", "runs\n"}));
  }
}

TEST_F(InstanceLockCopies, TheLockNotTheRecordedIdSaysWhetherACopyRuns) {
  env.fake_command("ps", "exit 0");  // the process list shows no copy: only the lock decides
  auto sleeper = os::spawn({"sleep", {"60"}});
  ASSERT_TRUE(sleeper);
  const std::string live_pid = std::to_string(sleeper->id());

  // No copy runs; the file names a live process of this user's.
  std::ofstream(lock_file()) << live_pid << "\n";
  auto alone = os::run(copy("0"));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->out, "runs\n");

  // A copy runs and holds the lock, whatever the file says by now.
  auto running = os::spawn(copy("60000"));
  ASSERT_TRUE(running);
  const bool holds = testing::eventually([&] { return slurp(lock_file()) == std::to_string(running->id()); });
  std::ofstream(lock_file()) << live_pid << "\n";
  auto beside = os::run(copy("0"));
  ::kill(static_cast<pid_t>(running->id()), SIGKILL);
  ::kill(static_cast<pid_t>(sleeper->id()), SIGKILL);
  (void)running->wait();
  (void)sleeper->wait();
  ASSERT_TRUE(holds);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->out, "leaves\n");
}

TEST_F(InstanceLockCopies, AnotherUsersCopyDoesNotCount) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << testing::kNeedsRootToActAsOtherUser;
  constexpr uid_t kOtherUser = 65534;
  const auto other_home = env.home() / "other";
  std::filesystem::create_directories(other_home);
  ASSERT_EQ(::chown(other_home.c_str(), kOtherUser, kOtherUser), 0);
  os::Command theirs{"setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "60000"}};
  theirs.env = {{"HOME", other_home.string()}, {"XDG_DATA_HOME", (other_home / ".local/share").string()}};
  theirs.out = os::Stdio::Discard;
  auto other = os::spawn(theirs);
  ASSERT_TRUE(other);
  const bool their_copy_runs = testing::eventually(
      [&] { return std::filesystem::exists(other_home / ".local/share/com.korvalent.desktop/desktop-shell.pid"); });

  auto ours = os::run(copy("0"));
  ::kill(static_cast<pid_t>(other->id()), SIGKILL);
  (void)other->wait();
  ASSERT_TRUE(their_copy_runs);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->out, "runs\n");
}

TEST_F(InstanceLock, StartMetadataHasItsExactLayout) {
  env.fake_command("date", "echo 2026-12-16T05:21:37Z");
  ScopedEnv user("USER", "ada");
  ScopedEnv host("HOSTNAME", "box \"one\"");
  auto path = write_desktop_start_metadata(app);
  ASSERT_TRUE(path);
  EXPECT_EQ(slurp(*path), "{\n  \"starter_pid\": " + own_pid() +
                              ",\n  \"started_at\": \"2026-12-16T05:21:37Z\",\n  \"lock_owner\": \"ada@box "
                              "\\\"one\\\"\"\n}\n");
}

TEST_F(InstanceLock, OwnerFallsBackToHostnameCommandThenUnknown) {
  ScopedEnv user("USER", std::nullopt);
  ScopedEnv host("HOSTNAME", "   ");
  env.fake_command("hostname", "echo '  build-host  '");
  auto path = write_desktop_start_metadata(app);
  ASSERT_TRUE(path);
  EXPECT_NE(slurp(*path).find("\"lock_owner\": \"unknown@build-host\""), std::string::npos);
  env.fake_command("hostname", "exit 1");
  path = write_desktop_start_metadata(app);
  EXPECT_NE(slurp(*path).find("\"lock_owner\": \"unknown@unknown-host\""), std::string::npos);
}

TEST_F(InstanceLock, MetadataReleaseNeedsThisExactProcessId) {
  auto path = env.app_dir() / "start.meta.json";
  // An id that merely begins with ours belongs to another process.
  std::ofstream(path) << "{\n  \"starter_pid\": " << own_pid() << "7,\n}\n";
  release_desktop_start_metadata(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::ofstream(path) << "{\n  \"starter_pid\": " << own_pid() << ",\n}\n";
  release_desktop_start_metadata(path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StartMetadata, NamesTheProcessWhereverTheKeyEndsWithItsId) {
  struct Case {
    std::string content;
    bool names;
  } cases[] = {
      {"{\n  \"starter_pid\": 12,\n}\n", true},
      {"\"starter_pid\": 12", true},
      {"\"starter_pid\": 123", false},
      {"\"starter_pid\":12", false},
      {"\"starter_pid\": 1", false},
      // A longer id first must not hide this process's id after it.
      {"\"starter_pid\": 123 \"starter_pid\": 12}", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(start_metadata_names(c.content, 12), c.names) << c.content;
}

}  // namespace
}  // namespace korvalent::core
