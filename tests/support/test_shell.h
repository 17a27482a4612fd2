#pragma once
// A window shell for tests: its loop runs on a thread of its own, it records
// every operation in order ("show main", "set_tray_menu korvalent-agent-computer")
// and can be told to fail any operation with a given error text.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace korvalent::testing {

class TestShell : public platform::Shell {
 public:
  struct WindowRecord {
    platform::WindowConfig config;
    std::string title;
    double width = 0, height = 0;
    bool visible = false, minimized = false, maximized = false, focused = false;
    std::string activation_token;  // the one the last focus came with
    std::vector<std::string> evaluated;
    std::function<void(platform::WindowEvent&)> handler;
  };
  struct TrayRecord {
    platform::TrayConfig config;
  };

  TestShell();
  ~TestShell() override;

  // Runs the loop on its own thread.
  void start(SetupFn setup, RunEventFn on_event);
  // Waits for the loop to end and gives run()'s exit status.
  int join();

  // Makes every later call of the operation (its name as recorded, e.g.
  // "show") fail with error; an empty error clears it.
  void fail(const std::string& operation, const std::string& error);
  // Runs fn when the operation is next called, before it is carried out, on
  // the thread that carries it out (the loop thread for window and tray
  // operations): a user acting in the middle of a caller's sequence.
  void before_next(const std::string& operation, std::function<void()> fn);

  std::vector<std::string> calls() const;
  void clear_calls();
  std::optional<WindowRecord> window(const std::string& label) const;
  std::optional<TrayRecord> tray(const std::string& id) const;
  // The page calling a command, as the bridge would.
  std::future<platform::CommandResult> invoke(const std::string& name, const Json& args = Json::object());
  // A later copy asking the owner of the app's name to come forward, with
  // its launch's activation token.
  Status activate_owned_name(const std::string& name, const std::string& activation_token = {});
  // Whether a panel shows menu-bar items (one does unless told otherwise).
  void set_menu_bar_host(bool present) { menu_bar_host_ = present; }
  // What the copy that owns the app's name does when asked to quit (a test's
  // stand-in for that copy ends itself here); without it the request is only
  // recorded.
  void on_quit_request(std::function<void()> fn);
  // The user clicking a menu item of the tray, as its current menu shows it
  // (an item it lacks comes with its id alone). Callable on the loop thread.
  void click_tray_item(const std::string& tray_id, const std::string& item_id);
  // Runs fn on the loop thread and waits for it.
  void on_loop_sync(const std::function<void()>& fn);

  void set_resource_dir(std::filesystem::path dir) { resource_dir_ = std::move(dir); }
  // From now on restart() starts the program again in place of this process,
  // as the app's shell does.
  void relaunch_for_real() { relaunch_for_real_ = true; }

  std::string asset_scheme() const override { return "korvalent"; }
  std::string asset_host() const override { return "app.invalid"; }

 protected:
  void run_loop_impl() override;
  void quit_loop_impl() override;
  void wake_impl() override;
  // Recorded as "relaunch"; the test process goes on unless
  // relaunch_for_real() was called.
  void relaunch_impl() override;

  Result<std::filesystem::path> app_data_dir_impl(const std::string& bundle_id) override;
  Result<std::filesystem::path> resource_dir_impl() override;
  Status set_activation_policy_impl(platform::ActivationPolicy policy) override;
  Status own_app_name_impl(const std::string& name, ActivateFn on_activate) override;
  Status activate_app_name_impl(const std::string& name) override;
  Status quit_app_name_impl(const std::string& name) override;
  Status create_window_impl(const platform::WindowConfig& config) override;
  bool has_window_impl(const std::string& label) override;
  Result<bool> is_visible_impl(const std::string& label) override;
  Status set_window_event_handler_impl(const std::string& label,
                                       std::function<void(platform::WindowEvent&)> handler) override;
  Status set_title_impl(const std::string& label, const std::string& title) override;
  Status set_size_impl(const std::string& label, double width, double height) override;
  Status show_impl(const std::string& label) override;
  Status hide_impl(const std::string& label) override;
  Status minimize_impl(const std::string& label) override;
  Status unminimize_impl(const std::string& label) override;
  Status maximize_impl(const std::string& label) override;
  Status unmaximize_impl(const std::string& label) override;
  Result<bool> is_maximized_impl(const std::string& label) override;
  Status set_focus_impl(const std::string& label, const std::string& activation_token) override;
  Status start_dragging_impl(const std::string& label) override;
  Status close_impl(const std::string& label) override;
  Status eval_script_impl(const std::string& label, const std::string& script) override;
  Status disable_state_restoration_impl(const std::string& label) override;
  Status create_tray_impl(const platform::TrayConfig& config) override;
  bool has_tray_impl(const std::string& id) override;
  Status set_tray_icon_impl(const std::string& id, const platform::Image& icon) override;
  Status set_tray_icon_as_template_impl(const std::string& id, bool is_template) override;
  Status set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) override;
  Status set_tray_menu_impl(const std::string& id, const platform::Menu& menu) override;
  bool has_menu_bar_host_impl() override { return menu_bar_host_; }

 private:
  // Records the call; answers the injected failure for it, if any.
  Status record(const std::string& operation, const std::string& target);
  Result<WindowRecord*> find_window(const std::string& label);
  Result<TrayRecord*> find_tray(const std::string& id);

  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_pending_ = false;
  bool quit_ = false;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::function<void()>> before_next_;
  std::map<std::string, WindowRecord> windows_;
  std::map<std::string, TrayRecord> trays_;
  std::map<std::string, ActivateFn> owned_names_;
  std::atomic<bool> menu_bar_host_ = true;
  std::function<void()> on_quit_request_;
  std::filesystem::path resource_dir_;
  std::atomic<bool> relaunch_for_real_ = false;
  std::thread loop_thread_;
  std::promise<int> exit_status_;
};

}  // namespace korvalent::testing
