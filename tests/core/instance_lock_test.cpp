#include "core/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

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

  // Starts a copy (its program and arguments) that keeps its data under a
  // home of its own; with whether it came to hold its lock there.
  std::pair<std::optional<os::Child>, bool> start_with_home(const std::vector<std::string>& line,
                                                            const std::filesystem::path& home) const {
    os::Command command{line.front(), {line.begin() + 1, line.end()}};
    command.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
    command.out = os::Stdio::Discard;
    auto child = os::spawn(command);
    if (!child) return {std::nullopt, false};
    const bool runs = testing::eventually(
        [&] { return std::filesystem::exists(home / ".local/share/com.korvalent.desktop/desktop-shell.pid"); });
    return {std::move(*child), runs};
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

TEST_F(InstanceLockCopies, ACopyUnderAPathWithASpaceIsFoundInTheProcessList) {
  // Each copy has a data folder of its own, so that only the process list
  // can tell the later one about the earlier.
  auto placed = [&](const std::string& folder) {
    const auto at = env.home() / folder / program.filename();
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::copy_file(program, at, std::filesystem::copy_options::skip_existing);
    return at;
  };
  struct Case {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"the same install", "My Apps", "My Apps"},
      {"another install of the same program", "My Apps", "Other Apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first_home = env.home() / "first-home";
    std::filesystem::remove_all(first_home);
    auto [running, first_runs] = start_with_home({placed(c.first).string(), "60000"}, first_home);
    ASSERT_TRUE(running);

    os::Command second{placed(c.second).string(), {"0"}};
    second.out = os::Stdio::Capture;
    auto beside = os::run(second);
    ::kill(static_cast<pid_t>(running->id()), SIGKILL);
    (void)running->wait();
    ASSERT_TRUE(first_runs);
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->out, "leaves\n");
  }
}

// Holds back the first opening of a file by another process until let go,
// as the scheduler might at the worst moment; lets every other opening
// through at once. Takes fanotify's permission events, which need root.
class OpenGate {
 public:
  explicit OpenGate(const std::filesystem::path& file)
      : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY)) {
    if (fd_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0) return;
    responder_ = std::thread([this] { respond(); });
  }
  ~OpenGate() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
    let_go();
    if (fd_ >= 0) ::close(fd_);
  }
  bool works() const { return responder_.joinable(); }
  bool holding() const { return held_ >= 0; }
  void let_go() { allow(held_.exchange(-1)); }

 private:
  void allow(int event_fd) {
    if (event_fd < 0) return;
    fanotify_response answer{.fd = event_fd, .response = FAN_ALLOW};
    (void)!::write(fd_, &answer, sizeof answer);
    ::close(event_fd);
  }
  void respond() {
    bool held_once = false;
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      alignas(fanotify_event_metadata) char buffer[4096];
      ssize_t length = ::read(fd_, buffer, sizeof buffer);
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); length > 0 && FAN_EVENT_OK(event, length);
           event = FAN_EVENT_NEXT(event, length)) {
        if (event->pid != ::getpid() && !held_once) {
          held_once = true;
          held_ = event->fd;
        } else {
          allow(event->fd);
        }
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> held_ = -1;
  std::thread responder_;
};

TEST_F(InstanceLockCopies, ACopyThatOpenedTheLockFileJustBeforeItWentDoesNotRunBesideALaterOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "holding back another process's opening of a file needs root";
  env.fake_command("ps", "exit 0");  // the process list shows no copy: only the lock decides
  // This test is the running copy.
  auto ours = acquire_desktop_shell_lock(app);
  ASSERT_TRUE(ours && std::holds_alternative<std::filesystem::path>(*ours));
  OpenGate gate(lock_file());
  if (!gate.works()) GTEST_SKIP() << "this kernel gives no fanotify permission events";

  // A second copy opens the lock file, and is held right there.
  const auto said = env.home() / "second-said";
  auto second = os::spawn({"sh", {"-c", "exec \"$0\" 60000 > \"$1\"", program.string(), said.string()}});
  ASSERT_TRUE(second);
  const bool held = testing::eventually([&] { return gate.holding(); });
  // Meanwhile the running copy quits, removing its lock file and then
  // letting go of its lock; the second copy goes on with the file it opened.
  release_desktop_shell_lock(lock_file());
  gate.let_go();
  const bool second_runs = testing::eventually([&] { return slurp(said) == "runs\n"; });
  auto third = os::run(copy("0"));
  ::kill(static_cast<pid_t>(second->id()), SIGKILL);
  (void)second->wait();
  ASSERT_TRUE(held);
  ASSERT_TRUE(second_runs);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->out, "leaves\n");
}

TEST_F(InstanceLockCopies, AnotherUsersCopyDoesNotCount) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << testing::kNeedsRootToActAsOtherUser;
  constexpr uid_t kOtherUser = 65534;
  const auto other_home = env.home() / "other";
  std::filesystem::create_directories(other_home);
  ASSERT_EQ(::chown(other_home.c_str(), kOtherUser, kOtherUser), 0);
  auto [other, their_copy_runs] = start_with_home(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "60000"}, other_home);
  ASSERT_TRUE(other);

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
