/*
 * Gives the program a Shell that needs no display. It answers data and resource paths, and treats
 * activation policy and state restoration as no-ops that succeed. It reports false from every
 * window, tray and menu-bar query, and fails the other window, tray and app-name calls with one
 * shared text. Its loop is a condition-variable wait: wake_impl and quit_loop_impl set a flag
 * under one mutex and notify, and run_loop_impl drains tasks on each pending wake until quit is
 * set.
 */
#include "platform/headless_shell.h"

#include <condition_variable>
#include <mutex>

#include "platform/os/paths.h"

namespace korvalent::platform {
namespace {

// The one error text that every failing window, tray and app-name operation returns.
constexpr const char* kNoWindows = "there are no windows in this mode";

class HeadlessShell : public Shell {
 public:
  // No page is ever shown, so no asset address is ever made.
  std::string asset_scheme() const override { return ""; }
  std::string asset_host() const override { return ""; }

 protected:
  void run_loop_impl() override {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A wake or quit sent before the loop starts is not lost: the flag stays set, so the first
      // wait returns at once.
      woken_.wait(lock, [this] { return quit_ || pending_; });
      // Quit is checked first, so when both flags are set the pending tasks are not drained.
      if (quit_) return;
      pending_ = false;
      // Tasks run with the mutex released, since wake_impl and quit_loop_impl lock it, and
      // anything drain_tasks runs that calls them would otherwise deadlock.
      lock.unlock();
      drain_tasks();
      lock.lock();
    }
  }
  void quit_loop_impl() override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    woken_.notify_all();
  }
  void wake_impl() override {
    std::lock_guard lock(mutex_);
    pending_ = true;
    woken_.notify_all();
  }

  Result<std::filesystem::path> app_data_dir_impl(const std::string& bundle_id) override {
    // An error from user_data_dir passes through map unchanged; otherwise the bundle id is joined
    // beneath that directory.
    return os::user_data_dir().map([&](const std::filesystem::path& dir) { return dir / bundle_id; });
  }
  // Where this program started from, not where its file is now: after an
  // update swapped the bundle, the gateway starts from the new copy in its
  // place, not from the old one moved aside.
  Result<std::filesystem::path> resource_dir_impl() override { return resources_; }
  Status set_activation_policy_impl(ActivationPolicy) override { return {}; }
  Status own_app_name_impl(const std::string&, ActivateFn) override { return fail(kNoWindows); }
  Status activate_app_name_impl(const std::string&) override { return fail(kNoWindows); }
  Status create_window_impl(const WindowConfig&) override { return fail(kNoWindows); }
  // Queries answer no rather than fail, so a caller can ask about any name without handling an
  // error.
  bool has_window_impl(const std::string&) override { return false; }
  Result<bool> is_visible_impl(const std::string&) override { return false; }
  Status set_window_event_handler_impl(const std::string&, std::function<void(WindowEvent&)>) override {
    return fail(kNoWindows);
  }
  Status set_title_impl(const std::string&, const std::string&) override { return fail(kNoWindows); }
  Status set_size_impl(const std::string&, double, double) override { return fail(kNoWindows); }
  Status show_impl(const std::string&) override { return fail(kNoWindows); }
  Status hide_impl(const std::string&) override { return fail(kNoWindows); }
  Status minimize_impl(const std::string&) override { return fail(kNoWindows); }
  Status unminimize_impl(const std::string&) override { return fail(kNoWindows); }
  Status maximize_impl(const std::string&) override { return fail(kNoWindows); }
  Status unmaximize_impl(const std::string&) override { return fail(kNoWindows); }
  Result<bool> is_maximized_impl(const std::string&) override { return false; }
  Status set_focus_impl(const std::string&, const std::string&) override { return fail(kNoWindows); }
  Status start_dragging_impl(const std::string&) override { return fail(kNoWindows); }
  Status close_impl(const std::string&) override { return fail(kNoWindows); }
  Status eval_script_impl(const std::string&, const std::string&) override { return fail(kNoWindows); }
  Status disable_state_restoration_impl(const std::string&) override { return {}; }
  Status create_tray_impl(const TrayConfig&) override { return fail(kNoWindows); }
  bool has_tray_impl(const std::string&) override { return false; }
  Status set_tray_icon_impl(const std::string&, const Image&) override { return fail(kNoWindows); }
  Status set_tray_icon_as_template_impl(const std::string&, bool) override { return fail(kNoWindows); }
  Status set_tray_tooltip_impl(const std::string&, const std::string&) override { return fail(kNoWindows); }
  Status set_tray_menu_impl(const std::string&, const Menu&) override { return fail(kNoWindows); }
  bool has_menu_bar_host_impl() override { return false; }

 private:
  // Looked up once, when the shell is made, and kept as it is, error included.
  Result<std::filesystem::path> resources_ = os::bundled_resource_dir();
  std::mutex mutex_;
  std::condition_variable woken_;
  bool quit_ = false;
  // Records a wake the loop has not yet handled; quit_ is never cleared, so once it is set every
  // later run returns at once.
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<Shell> make_headless_shell() { return std::make_unique<HeadlessShell>(); }

}  // namespace korvalent::platform
