/*
 * Stands in for the platform shell in tests: an event loop on its own thread sleeps on woken_
 * until a wake or quit, then drains posted tasks. Each platform operation first goes through
 * record, which logs the call, runs a one-shot hook and may return a preset failure, then edits
 * in-memory window and tray records. Tests drive it through start, invoke, click_tray_item and
 * activate_owned_name, and read back calls, window and tray. Shared state sits under mutex_, while
 * hooks and handlers run outside it since they call back into the shell.
 */
#include "support/test_shell.h"

#include "platform/os/paths.h"

namespace korvalent::testing {

using platform::Image;
using platform::Menu;
using platform::TrayConfig;
using platform::WindowConfig;
using platform::WindowEvent;

TestShell::TestShell() = default;

TestShell::~TestShell() {
  // exit(0) is called so the loop can return before the join. Once join has run, the thread is no
  // longer joinable and this does nothing.
  if (loop_thread_.joinable()) {
    exit(0);
    loop_thread_.join();
  }
}

void TestShell::start(SetupFn setup, RunEventFn on_event) {
  std::promise<void> running;
  auto started = running.get_future();
  // The set-up task holds running by reference into this lambda's own capture, which lives as long
  // as the thread does.
  loop_thread_ = std::thread([this, setup = std::move(setup), on_event = std::move(on_event),
                              running = std::move(running)]() mutable {
    // run() marks the loop as running before its first task; the set-up task
    // tells the test thread it may go on.
    exit_status_.set_value(run(
        [setup = std::move(setup), &running]() -> Status {
          running.set_value();
          // No set-up function counts as success.
          return setup ? setup() : Status{};
        },
        std::move(on_event)));
  });
  // Blocks until the set-up task starts, so anything the test posts afterwards finds the loop
  // running.
  started.wait();
}

int TestShell::join() {
  // Waits for run's status before joining; the joinable check lets the destructor skip a second
  // join.
  int status = exit_status_.get_future().get();
  if (loop_thread_.joinable()) loop_thread_.join();
  return status;
}

void TestShell::run_loop_impl() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      woken_.wait(lock, [this] { return wake_pending_ || quit_; });
      // quit_ wins over a pending wake, so tasks posted after quit are not drained.
      if (quit_) return;
      // The flag is cleared under the lock before draining, so a wake that arrives mid-drain sets
      // it again and brings another pass instead of being lost.
      wake_pending_ = false;
    }
    drain_tasks();
  }
}

void TestShell::quit_loop_impl() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  woken_.notify_all();
}

void TestShell::wake_impl() {
  std::lock_guard lock(mutex_);
  wake_pending_ = true;
  woken_.notify_all();
}

void TestShell::relaunch_impl() {
  (void)record("relaunch", "");
  // The call is always recorded; the real relaunch happens only when relaunch_for_real_ is set.
  if (relaunch_for_real_) Shell::relaunch_impl();
}

void TestShell::before_next(const std::string& operation, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // There is one hook per operation, run once by the next record of it; a later call replaces a
  // hook that has not run.
  before_next_[operation] = std::move(fn);
}

void TestShell::fail(const std::string& operation, const std::string& error) {
  std::lock_guard lock(mutex_);
  // Unlike a hook, a failure stays until cleared with an empty error: fail("show", "denied") makes
  // every show fail until fail("show", "").
  if (error.empty())
    failures_.erase(operation);
  else
    failures_[operation] = error;
}

std::vector<std::string> TestShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void TestShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<TestShell::WindowRecord> TestShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<TestShell::TrayRecord> TestShell::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::future<platform::CommandResult> TestShell::invoke(const std::string& name, const Json& args) {
  // The promise lives in a shared_ptr because std::function needs a copyable callable and a
  // promise can only be moved.
  auto promise = std::make_shared<std::promise<platform::CommandResult>>();
  auto answer = promise->get_future();
  bool posted = post([this, promise, name, args] {
    dispatch_command(name, args, [promise](platform::CommandResult result) { promise->set_value(std::move(result)); });
  });
  // When the loop no longer takes tasks, the future is ready at once with a failure.
  if (!posted) promise->set_value(korvalent::fail("the event loop is not running"));
  return answer;
}

void TestShell::click_tray_item(const std::string& tray_id, const std::string& item_id) {
  auto click = [&] {
    auto found = tray(tray_id);
    if (!found || !found->config.on_menu_event) return;
    // An id that no menu item matches is still clicked, as an item carrying only that id.
    platform::MenuItem clicked{.id = item_id};
    for (const auto& entry : found->config.menu.entries)
      if (const auto* item = std::get_if<platform::MenuItem>(&entry); item && item->id == item_id) clicked = *item;
    found->config.on_menu_event(clicked);
  };
  // Runs inline on the loop thread, since on_loop_sync from there would wait on a task that thread
  // itself must run.
  if (on_loop_thread())
    click();
  else
    on_loop_sync(click);
}

void TestShell::on_loop_sync(const std::function<void()>& fn) {
  std::promise<void> done;
  // done is captured by reference, which holds because this method waits for it. If posting fails,
  // fn never runs and this returns at once.
  if (!post([&] {
        fn();
        done.set_value();
      }))
    return;
  done.get_future().wait();
}

Status TestShell::record(const std::string& operation, const std::string& target) {
  std::function<void()> before;
  {
    std::lock_guard lock(mutex_);
    // The entry is, for example, "show main", or just the operation when the target is empty.
    calls_.push_back(target.empty() ? operation : operation + " " + target);
    if (auto hook = before_next_.find(operation); hook != before_next_.end()) {
      // The hook is taken out under the lock and run without it, because it may call back into the
      // shell.
      before = std::move(hook->second);
      before_next_.erase(hook);
    }
  }
  if (before) before();
  std::lock_guard lock(mutex_);
  // The failure is looked up after the hook, so a hook may set a failure for this very call.
  auto failure = failures_.find(operation);
  if (failure != failures_.end()) return korvalent::fail(failure->second);
  return {};
}

Result<TestShell::WindowRecord*> TestShell::find_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return korvalent::fail("window not found: " + label);
  // The pointer is used after this lock is released; each caller here takes mutex_ again before
  // reading through it.
  return &it->second;
}

Result<TestShell::TrayRecord*> TestShell::find_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return korvalent::fail("tray not found: " + id);
  return &it->second;
}

Result<std::filesystem::path> TestShell::app_data_dir_impl(const std::string& bundle_id) {
  if (auto r = record("app_data_dir", bundle_id); !r) return korvalent::fail(r.error());
  return os::user_data_dir().map([&](const std::filesystem::path& dir) { return dir / bundle_id; });
}

Result<std::filesystem::path> TestShell::resource_dir_impl() {
  if (auto r = record("resource_dir", ""); !r) return korvalent::fail(r.error());
  if (resource_dir_.empty()) return korvalent::fail("no resource directory");
  return resource_dir_;
}

Status TestShell::set_activation_policy_impl(platform::ActivationPolicy policy) {
  return record("set_activation_policy", policy == platform::ActivationPolicy::Accessory ? "accessory" : "regular");
}

Status TestShell::create_window_impl(const WindowConfig& config) {
  if (auto r = record("create_window", config.label); !r) return r;
  std::lock_guard lock(mutex_);
  // A duplicate label fails after the call was already recorded.
  if (windows_.count(config.label)) return korvalent::fail("a window labelled " + config.label + " already exists");
  WindowRecord window;
  window.config = config;
  window.title = config.title;
  window.width = config.width;
  window.height = config.height;
  window.visible = config.visible;
  // A hidden window never starts focused.
  window.focused = config.focused && config.visible;
  windows_.emplace(config.label, std::move(window));
  return {};
}

Status TestShell::own_app_name_impl(const std::string& name, ActivateFn on_activate) {
  if (auto r = record("own_app_name", name); !r) return r;
  std::lock_guard lock(mutex_);
  // Replaces an earlier callback for the same name.
  owned_names_[name] = std::move(on_activate);
  return {};
}

Status TestShell::activate_app_name_impl(const std::string& name) { return record("activate_app_name", name); }

Status TestShell::quit_app_name_impl(const std::string& name) {
  if (auto r = record("quit_app_name", name); !r) return r;
  std::function<void()> quit;
  {
    std::lock_guard lock(mutex_);
    // The callback is copied under the lock and run without it, as it may call back into the
    // shell.
    quit = on_quit_request_;
  }
  if (quit) quit();
  return {};
}

void TestShell::on_quit_request(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_quit_request_ = std::move(fn);
}

// This is not recorded as a call. It runs the owner's callback on the loop thread and waits for
// it, and fails when nobody owns the name.
Status TestShell::activate_owned_name(const std::string& name, const std::string& activation_token) {
  ActivateFn on_activate;
  {
    std::lock_guard lock(mutex_);
    auto it = owned_names_.find(name);
    if (it == owned_names_.end()) return korvalent::fail("nobody owns " + name);
    on_activate = it->second;
  }
  on_loop_sync([&] { on_activate(activation_token); });
  return {};
}

Result<bool> TestShell::is_visible_impl(const std::string& label) {
  if (auto r = record("is_visible", label); !r) return korvalent::fail(r.error());
  auto window = find_window(label);
  if (!window) return korvalent::fail(window.error());
  std::lock_guard lock(mutex_);
  return (*window)->visible;
}

bool TestShell::has_window_impl(const std::string& label) {
  (void)record("has_window", label);
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

Status TestShell::set_window_event_handler_impl(const std::string& label,
                                                std::function<void(WindowEvent&)> handler) {
  if (auto r = record("set_window_event_handler", label); !r) return r;
  auto window = find_window(label);
  if (!window) return korvalent::fail(window.error());
  std::lock_guard lock(mutex_);
  (*window)->handler = std::move(handler);
  return {};
}

// Records the call, then changes the window under the lock.
#define KORVALENT_WINDOW_OP(op, label, change)         \
  if (auto r = record(op, label); !r) return r;        \
  auto window = find_window(label);                    \
  if (!window) return korvalent::fail(window.error()); \
  std::lock_guard lock(mutex_);                        \
  WindowRecord& w = **window;                          \
  change;                                              \
  return {};

// Each operation below records, fails for an unknown label, then applies its change under mutex_
// and succeeds; a failed record leaves the window unchanged.
Status TestShell::set_title_impl(const std::string& label, const std::string& title) {
  KORVALENT_WINDOW_OP("set_title", label, w.title = title)
}
Status TestShell::set_size_impl(const std::string& label, double width, double height) {
  KORVALENT_WINDOW_OP("set_size", label, (w.width = width, w.height = height))
}
Status TestShell::show_impl(const std::string& label) { KORVALENT_WINDOW_OP("show", label, w.visible = true) }
Status TestShell::hide_impl(const std::string& label) {
  KORVALENT_WINDOW_OP("hide", label, (w.visible = false, w.focused = false))
}
Status TestShell::minimize_impl(const std::string& label) {
  KORVALENT_WINDOW_OP("minimize", label, w.minimized = true)
}
Status TestShell::unminimize_impl(const std::string& label) {
  KORVALENT_WINDOW_OP("unminimize", label, w.minimized = false)
}
Status TestShell::maximize_impl(const std::string& label) {
  KORVALENT_WINDOW_OP("maximize", label, w.maximized = true)
}
Status TestShell::unmaximize_impl(const std::string& label) {
  KORVALENT_WINDOW_OP("unmaximize", label, w.maximized = false)
}
Status TestShell::set_focus_impl(const std::string& label, const std::string& activation_token) {
  // Focus follows visibility, so a hidden window stays unfocused, yet the token is stored either
  // way.
  KORVALENT_WINDOW_OP("set_focus", label, (w.focused = w.visible, w.activation_token = activation_token))
}
Status TestShell::start_dragging_impl(const std::string& label) {
  // Nothing changes here; only the call, its hook and any preset failure matter.
  KORVALENT_WINDOW_OP("start_dragging", label, (void)w)
}
Status TestShell::eval_script_impl(const std::string& label, const std::string& script) {
  KORVALENT_WINDOW_OP("eval_script", label, w.evaluated.push_back(script))
}
#undef KORVALENT_WINDOW_OP

Result<bool> TestShell::is_maximized_impl(const std::string& label) {
  if (auto r = record("is_maximized", label); !r) return korvalent::fail(r.error());
  auto window = find_window(label);
  if (!window) return korvalent::fail(window.error());
  std::lock_guard lock(mutex_);
  return (*window)->maximized;
}

Status TestShell::close_impl(const std::string& label) {
  if (auto r = record("close", label); !r) return r;
  auto window = find_window(label);
  if (!window) return korvalent::fail(window.error());
  std::function<void(WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = (*window)->handler;
  }
  WindowEvent event;
  // The handler runs without the lock: it calls back into the shell.
  if (handler) handler(event);
  // A handler that sets prevent_close keeps the window. Erasing by label also holds if the handler
  // already removed it.
  if (!event.prevent_close) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  return {};
}

Status TestShell::disable_state_restoration_impl(const std::string& label) {
  return record("disable_state_restoration", label);
}

Status TestShell::create_tray_impl(const TrayConfig& config) {
  if (auto r = record("create_tray", config.id); !r) return r;
  std::lock_guard lock(mutex_);
  // As with windows, a duplicate id fails after the call was recorded.
  if (trays_.count(config.id)) return korvalent::fail("a tray with id " + config.id + " already exists");
  trays_.emplace(config.id, TrayRecord{config});
  return {};
}

bool TestShell::has_tray_impl(const std::string& id) {
  (void)record("has_tray", id);
  std::lock_guard lock(mutex_);
  return trays_.count(id) > 0;
}

#define KORVALENT_TRAY_OP(op, id, change)          \
  if (auto r = record(op, id); !r) return r;       \
  auto tray = find_tray(id);                       \
  if (!tray) return korvalent::fail(tray.error()); \
  std::lock_guard lock(mutex_);                    \
  platform::TrayConfig& t = (*tray)->config;       \
  change;                                          \
  return {};

Status TestShell::set_tray_icon_impl(const std::string& id, const Image& icon) {
  // These change the stored config only, which tray() and click_tray_item later read.
  KORVALENT_TRAY_OP("set_tray_icon", id, t.icon = icon)
}
Status TestShell::set_tray_icon_as_template_impl(const std::string& id, bool is_template) {
  KORVALENT_TRAY_OP("set_tray_icon_as_template", id, t.icon_is_template = is_template)
}
Status TestShell::set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) {
  KORVALENT_TRAY_OP("set_tray_tooltip", id, t.tooltip = tooltip)
}
Status TestShell::set_tray_menu_impl(const std::string& id, const Menu& menu) {
  KORVALENT_TRAY_OP("set_tray_menu", id, t.menu = menu)
}
#undef KORVALENT_TRAY_OP

}  // namespace korvalent::testing
