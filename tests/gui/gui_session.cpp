/*
 * Gives each GUI test a GTK shell that serves the embedded test page and answers a fixed set of
 * test commands, plus any the test supplies. run drives the shell's loop on the main thread and
 * the test's steps on a worker. open, call and evaluate inject script into a window and block
 * until the page's report command has filed a value under the expected key in PageReports, the
 * mutex-guarded store shared by the two threads. The session records the child processes that were
 * already running, so that its destructor can check that the ones it started have ended.
 */
#include "gui_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/gtk/app/gtk_shell.h"
#include "platform/os/process.h"
#include "support/process_tree.h"

namespace korvalent::embedded {
// Served as index.html, the shell's only asset.
extern const std::string_view test_page_html;
}

namespace korvalent::gui_testing {

namespace {

using namespace std::chrono_literals;
using platform::CommandKind;
using platform::CommandResult;
using platform::PreparedCommand;

// How long open, call and evaluate wait for a report by default.
constexpr auto kPatience = 30s;

// Dumping a JSON string gives a quoted, escaped literal that JavaScript accepts: a"b becomes
// "a\"b".
std::string js_string(const std::string& text) { return Json(text).dump(); }

}  // namespace

// A later report under the same key replaces the earlier one. Waiters are notified after the lock
// is released.
void PageReports::record(const std::string& key, Json value) {
  {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
  }
  changed_.notify_all();
}

void PageReports::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

// Returns a copy as soon as the key is present, whether it already was or it arrives within the
// limit (30 s by default), and leaves the value recorded. Returns nothing on timeout.
std::optional<Json> PageReports::wait_for(const std::string& key, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  auto patience = limit.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  if (!changed_.wait_for(lock, patience, [&] { return values_.contains(key); })) return std::nullopt;
  return values_.at(key);
}

GuiSession::GuiSession(platform::CommandHandler app_commands)
    : already_running_(testing::descendants_of(os::current_pid())) {
  auto shell = platform::make_gtk_shell(
      {.app_id = "com.korvalent.desktop.gui-tests", .assets = {{"index.html", embedded::test_page_html}}});
  if (!shell) throw std::runtime_error(shell.error());
  shell_ = std::move(*shell);
  // Returning nullopt for a name that neither this handler nor app_commands knows gives the "not
  // found" rejection the bridge test expects. Returning an error Result rejects the call before
  // anything runs.
  shell_->set_command_handler(
      [this, app_commands = std::move(app_commands)](const std::string& name,
                                                     const Json& args) -> std::optional<Result<PreparedCommand>> {
        auto plain = [](std::function<CommandResult()> run) {
          return Result<PreparedCommand>(PreparedCommand{CommandKind::Plain, std::move(run)});
        };
        if (name == "report")
          return plain([this, args]() -> CommandResult {
            // key is required, and value defaults to JSON null when it is absent.
            reports_.record(args.at("key").get<std::string>(), args.value("value", Json()));
            return Json(true);
          });
        if (name == "echo") return plain([args]() -> CommandResult { return args; });
        if (name == "echo_later")
          return Result<PreparedCommand>(PreparedCommand{CommandKind::Async, [args]() -> CommandResult {
                                                           std::this_thread::sleep_for(50ms);
                                                           return args;
                                                         }});
        if (name == "close_window")
          return plain([this, args]() -> CommandResult {
            auto closed = shell_->close(args.at("label").get<std::string>());
            // A failed close becomes the call's rejection, carrying the shell's error text.
            if (!closed) return fail(closed.error());
            return Json(true);
          });
        if (name == "fail")
          return plain([args]() -> CommandResult { return fail(args.at("text").get<std::string>()); });
        if (name == "needs_target") {
          auto target = args.find("target");
          if (target == args.end() || !target->is_string())
            return Result<PreparedCommand>(fail("needs_target takes a string under \"target\""));
          return plain([]() -> CommandResult { return Json(true); });
        }
        if (app_commands) return app_commands(name, args);
        return std::nullopt;
      });
}

// Children started after construction are collected before the shell is reset. Resetting closes
// their channels, and each must then end within 20 s.
GuiSession::~GuiSession() {
  // Its window hosts leave once their channel closes; the next test finds
  // no window of this one's.
  std::vector<uint32_t> started;
  for (uint32_t pid : testing::descendants_of(os::current_pid()))
    if (std::find(already_running_.begin(), already_running_.end(), pid) == already_running_.end()) started.push_back(pid);
  shell_.reset();
  EXPECT_TRUE(testing::all_end(started, std::chrono::seconds(20))) << "a process the session started outlived it";
}

std::vector<std::string> GuiSession::navigations() {
  std::lock_guard lock(navigations_mutex_);
  return navigations_;
}

// The loop must end with status 0, which the worker requests through exit(0) once the steps
// finish.
void GuiSession::run(const std::function<void()>& steps) { EXPECT_EQ(run_steps(*shell_, steps), 0); }

// The worker blocks on the promise until the loop reports Ready, runs the steps, then calls
// exit(0) to end the loop. shell.run returns on the main thread, and the worker is joined before
// the status is returned.
int run_steps(platform::Shell& shell, const std::function<void()>& steps, platform::Shell::SetupFn setup,
              platform::Shell::RunEventFn on_event) {
  std::promise<void> ready;
  std::thread worker([&] {
    ready.get_future().wait();
    steps();
    shell.exit(0);
  });
  int status = shell.run(std::move(setup), [&](platform::RunEvent event) {
    if (on_event) on_event(event);
    if (event == platform::RunEvent::Ready) ready.set_value();
  });
  worker.join();
  return status;
}

// Each window loads index.html?w=<label> at 480 by 400, shown. Every navigation is recorded, and
// all are allowed except those to http: or https:.
platform::WindowConfig GuiSession::window(const std::string& label, const std::string& title) {
  platform::WindowConfig config;
  config.label = label;
  config.page = "index.html?w=" + label;
  config.title = title;
  config.width = 480;
  config.height = 400;
  config.visible = true;
  config.on_navigation = [this](const std::string& url) {
    std::lock_guard lock(navigations_mutex_);
    navigations_.push_back(url);
    return !(url.starts_with("http:") || url.starts_with("https:"));
  };
  return config;
}

// Waits for the page's "loaded:<label>" report and returns it. If creation fails or no report
// arrives, the test is marked failed and JSON null is returned.
Json GuiSession::open(const platform::WindowConfig& config) {
  auto created = shell_->create_window(config);
  if (!created) {
    ADD_FAILURE() << created.error();
    return Json();
  }
  auto loaded = reports_.wait_for("loaded:" + config.label);
  if (!loaded) ADD_FAILURE() << "the page of window " << config.label << " never reported its load";
  return loaded.value_or(Json());
}

Json GuiSession::call(const std::string& label, const std::string& command, const std::string& args_js) {
  // Each call gets a fresh key, so reports never collide. For example, with key "call 3" the
  // script is call("call 3", "echo", {n: 7}); void 0; and an empty args_js drops the third
  // argument.
  std::string key = "call " + std::to_string(++next_key_);
  std::string script = "call(" + js_string(key) + ", " + js_string(command) +
                       (args_js.empty() ? "" : ", " + args_js) + "); void 0;";
  auto evaluated = shell_->eval_script(label, script);
  if (!evaluated) {
    ADD_FAILURE() << evaluated.error();
    return Json();
  }
  auto reported = reports_.wait_for(key);
  if (!reported) ADD_FAILURE() << "the page never reported " << command;
  return reported.value_or(Json());
}

Json GuiSession::evaluate(const std::string& label, const std::string& expression,
                          std::optional<std::chrono::milliseconds> limit) {
  std::string key = "value " + std::to_string(++next_key_);
  // Wrapping the expression in a promise chain lets it yield either a plain value or a promise;
  // the settled value is reported under "value N", and limit overrides the default wait.
  std::string script = "Promise.resolve().then(function () { return (" + expression +
                       "); }).then(function (v) { report(" + js_string(key) + ", v); }); void 0;";
  auto evaluated = shell_->eval_script(label, script);
  if (!evaluated) {
    ADD_FAILURE() << evaluated.error();
    return Json();
  }
  auto reported = reports_.wait_for(key, limit);
  if (!reported) ADD_FAILURE() << "the page never answered " << expression;
  return reported.value_or(Json());
}

}  // namespace korvalent::gui_testing
