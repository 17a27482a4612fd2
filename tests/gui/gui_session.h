#pragma once
// One GTK shell per test. GTK wants its loop on the main thread, so the loop
// runs there and the test's steps run on a worker thread, through the shell's
// thread-safe operations, as the app's own threads use it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/shell.h"
#include "support/polling.h"

namespace korvalent::gui_testing {

// What the test page and the test commands report, by key.
class PageReports {
 public:
  void record(const std::string& key, Json value);
  // Drops the value under key, to wait for the next one.
  void forget(const std::string& key);
  // Waits for the value under key; nothing when none came within limit, by
  // default a generous one (the test then fails instead of hanging).
  std::optional<Json> wait_for(const std::string& key, std::optional<std::chrono::milliseconds> limit = {});

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Json> values_;
};

class GuiSession {
 public:
  // The shell on the test page, with the test commands:
  //   report {key, value}  records value under key, answers true
  //   echo                 answers its argument object
  //   echo_later           the same, as an asynchronous command
  //   fail {text}          fails with text
  //   needs_target {target: string}  refuses to start without the key
  //   close_window {label} closes that window
  // and after them, when given, the app's own commands.
  explicit GuiSession(platform::CommandHandler app_commands = {});
  ~GuiSession();

  platform::Shell& shell() { return *shell_; }
  PageReports& reports() { return reports_; }
  // Every URL the navigation hooks of window() were asked about.
  std::vector<std::string> navigations();

  // Runs steps on a worker thread once the loop is ready, then ends the loop.
  void run(const std::function<void()>& steps);

  // A window on the test page that refuses http and https addresses.
  platform::WindowConfig window(const std::string& label, const std::string& title);
  // Creates it and waits until its page has loaded; the page's load report.
  Json open(const platform::WindowConfig& config);
  // Has the page of window `label` run invoke(command, args) and answers
  // what it reported: {ok, value} or {ok: false, isError, message}.
  Json call(const std::string& label, const std::string& command, const std::string& args_js = "");
  // Evaluates expression in the page and answers its JSON value, waiting for
  // it at most limit (by default a generous while).
  Json evaluate(const std::string& label, const std::string& expression,
                std::optional<std::chrono::milliseconds> limit = {});

 private:
  // What ran before this session (the window manager, a panel): not its to end.
  std::vector<uint32_t> already_running_;
  std::unique_ptr<platform::Shell> shell_;
  PageReports reports_;
  std::mutex navigations_mutex_;
  std::vector<std::string> navigations_;
  int next_key_ = 0;
};

// Runs the shell's loop on this (main) thread, and steps on a worker once
// Ready was delivered; then ends the loop. Answers the exit status.
int run_steps(platform::Shell& shell, const std::function<void()>& steps, platform::Shell::SetupFn setup = {},
              platform::Shell::RunEventFn on_event = {});

using testing::eventually;

}  // namespace korvalent::gui_testing
