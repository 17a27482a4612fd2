/*
 * Tests the desktop app's start-up on a scripted TestShell. Set-up runs first, then the Ready
 * event, which puts up the menu-bar item and runs the launch plan; the exit events release the
 * instance lock file and the start metadata file. A second copy that finds the lock held ends with
 * status 0, points the user to the running copy and writes nothing. A failing set-up step prints
 * its error and ends with status 1. Each test compares the shell's recorded calls and the
 * delivered run events against exact expected sequences.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "browser_pairing/pair_state.h"
#include "core/instance_lock.h"
#include "gateway/sidecar_state.h"
#include "menubar/tray_state.h"
#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::app {
namespace {

using platform::RunEvent;
using testing::TestEnvironment;
using testing::TestShell;

class Startup : public ::testing::Test {
 protected:
  // Builds a fresh app on the shell and runs it with setup_app as the set-up step. Each run event
  // is recorded under the mutex before it is passed to handle_run_event, because seen() reads the
  // list from the test thread.
  void start() {
    app = testing::make_app(shell);
    shell.start([this] { return setup_app(app); },
                [this](RunEvent event) {
                  std::lock_guard lock(mutex);
                  events.push_back(event);
                  handle_run_event(app, event);
                });
  }
  // Hands back a copy taken under the lock, so callers can compare it while events keep arriving.
  std::vector<RunEvent> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  TestEnvironment env;
  std::mutex mutex;
  std::vector<RunEvent> events;
  core::AppHandle app;
  // Declared last so it goes first: its exit events still reach app and events.
  TestShell shell;
};

TEST_F(Startup, SetUpRegistersStateWritesFilesAndExitReleasesThemTwiceHarmlessly) {
  start();
  // An empty task queued on the loop returns only after the work queued ahead of it has run.
  shell.on_loop_sync([] {});  // set-up and Ready have run
  EXPECT_EQ(seen(), std::vector<RunEvent>{RunEvent::Ready});
  // Set-up, then Ready: the menu-bar item, then the launch plan's first-run
  // window for this never-paired computer. (Path queries left out.)
  std::vector<std::string> calls;
  // Calls that start with app_data_dir are dropped, so how often the data folder is looked up does
  // not affect the comparison.
  for (const auto& call : shell.calls())
    if (call.rfind("app_data_dir", 0) != 0) calls.push_back(call);
  // The window is created because this home was never paired, so the launch plan takes its
  // first-run path.
  EXPECT_EQ(calls, (std::vector<std::string>{"set_activation_policy accessory", "own_app_name com.korvalent.desktop",
                                             "create_tray korvalent-agent-computer",
                                             "has_window main", "create_window main", "set_window_event_handler main",
                                             "disable_state_restoration main", "has_window main", "show main",
                                             "unminimize main", "set_focus main"}));
  ASSERT_TRUE(app->sidecar.get() && app->tray.get() && app->pairing.get());
  auto lock = app->lock.get();
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock->exiting);
  // Exiting is false and both paths are set, which shows that this copy took the lock and recorded
  // its metadata.
  EXPECT_EQ(lock->lock_path, env.app_dir() / "desktop-shell.pid");
  EXPECT_EQ(lock->metadata_path, env.app_dir() / "start.meta.json");
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "desktop-shell.pid"));
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "start.meta.json"));

  // Exit 0 drives both ExitRequested and Exit through the handler. Because the files are gone and
  // the status stays 0, the second release must have found nothing to remove and not failed.
  shell.exit(0);
  EXPECT_EQ(shell.join(), 0);
  EXPECT_EQ(seen(), (std::vector<RunEvent>{RunEvent::Ready, RunEvent::ExitRequested, RunEvent::Exit}));
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "desktop-shell.pid"));
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "start.meta.json"));
}

TEST_F(Startup, ALaterLaunchRaisesTheShownWindowAndBringsBackAHiddenOneWithItsToken) {
  start();
  shell.on_loop_sync([] {});  // the first-run window is shown
  // Minimizing and then clearing the record leaves only the calls made by the later launch to
  // compare.
  ASSERT_TRUE(shell.minimize("main"));
  shell.clear_calls();
  // Simulates a later launch that reaches the owned name with its token. The existing window is
  // raised (unminimized and focused) and takes the token; create_window is not called again.
  ASSERT_TRUE(shell.activate_owned_name("com.korvalent.desktop", "launch-token-1"));
  auto window = shell.window("main");
  EXPECT_TRUE(window->visible && !window->minimized && window->focused);
  EXPECT_EQ(window->activation_token, "launch-token-1");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"has_window main", "is_visible main", "unminimize main",
                                                     "set_focus main"}));

  // Hidden, with no menu-bar item the user may see: it comes back.
  ASSERT_TRUE(shell.hide("main"));
  // A hidden window takes the is_visible-false path and is shown again under the newer token.
  ASSERT_TRUE(shell.activate_owned_name("com.korvalent.desktop", "launch-token-2"));
  window = shell.window("main");
  EXPECT_TRUE(window->visible && window->focused);
  EXPECT_EQ(window->activation_token, "launch-token-2");
}

TEST_F(Startup, ASecondCopyLeavesWithStatusZeroAndWritesNothing) {
  // A copy that holds the lock for its life, as a running app does.
  os::Command holder{testing::built("korvalent_lock_contender").string(), {"30000"}};
  holder.out = os::Stdio::Discard;
  auto first = os::spawn(std::move(holder));
  ASSERT_TRUE(first);
  // Waits until the pid file names the holder, so that start() below cannot take the lock first.
  ASSERT_TRUE(testing::eventually(
      [&] { return testing::slurp(env.app_dir() / "desktop-shell.pid") == std::to_string(first->id()); }));
  // Stands in for osascript and records the arguments it is called with.
  auto osascript = env.recording_command("osascript");

  start();
  // No shell.exit is needed here, because the second copy ends on its own.
  int status = shell.join();
  ::kill(static_cast<pid_t>(first->id()), SIGKILL);
  (void)first->wait();

  EXPECT_EQ(status, 0);
  auto lock = app->lock.get();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->exiting);
  // Exiting is set and both paths are empty: this copy recorded no files of its own, so on its way
  // out it cannot remove the holder's files.
  EXPECT_FALSE(lock->lock_path || lock->metadata_path);
  ASSERT_TRUE(app->sidecar.get() && app->tray.get() && app->pairing.get());
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "start.meta.json"));
  EXPECT_EQ(testing::slurp(env.app_dir() / "desktop-shell.pid"), std::to_string(first->id()));
#ifdef __APPLE__
  // On Apple platforms the running copy is reached through osascript naming its pid. Elsewhere
  // osascript is never run, and the app-name activation call is used instead.
  EXPECT_NE(testing::slurp(osascript).find(std::to_string(first->id())), std::string::npos);
#else
  EXPECT_EQ(testing::slurp(osascript), "");
  auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "activate_app_name com.korvalent.desktop"), calls.end());
  // Only the copy that runs owns the name.
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "own_app_name com.korvalent.desktop"), calls.end());
#endif
  // No menu-bar item and no launch plan (whose first-run window would show).
  for (const auto& call : shell.calls()) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_NE(call.rfind("create_tray", 0), 0u) << call;
    EXPECT_NE(call.rfind("create_window", 0), 0u) << call;
  }
}

TEST_F(Startup, AFailingSetUpStepEndsStartUpWithItsText) {
  // A directory at the lock path makes the lock write fail with "Is a directory". Set-up then ends
  // before Ready, so no run event is delivered.
  std::filesystem::create_directories(env.app_dir() / "desktop-shell.pid");
  ::testing::internal::CaptureStderr();
  start();
  int status = shell.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Failed to write desktop shell lock at " + (env.app_dir() / "desktop-shell.pid").string() +
                     ": Is a directory\n");
  EXPECT_TRUE(seen().empty());
}

TEST_F(Startup, MetadataFailureReleasesTheLockAgain) {
  // The lock is written before the metadata. When the metadata write fails, the lock file must be
  // removed again so that no stale lock is left behind.
  std::filesystem::create_directories(env.app_dir() / "start.meta.json");
  ::testing::internal::CaptureStderr();
  start();
  int status = shell.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Failed to write desktop start metadata at " + (env.app_dir() / "start.meta.json").string() +
                     ": Is a directory\n");
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "desktop-shell.pid"));
}

TEST_F(Startup, SavedWindowStateIsRemovedAtStart) {
  // The path is built under the test home, so this runs on every platform.
  auto saved = env.home() / "Library" / "Saved Application State" / "com.korvalent.desktop.savedState";
  std::filesystem::create_directories(saved / "windows");
  start();
  shell.on_loop_sync([] {});
  EXPECT_FALSE(std::filesystem::exists(saved));
}

}  // namespace
}  // namespace korvalent::app
