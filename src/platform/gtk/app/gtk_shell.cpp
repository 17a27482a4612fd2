#include "platform/gtk/app/gtk_shell.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/gtk/app/app_name.h"
#include "platform/gtk/app/hosted_windows.h"
#include "platform/gtk/app/panel_presence.h"
#include "platform/gtk/app/tray.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace korvalent::platform {

namespace {

using gtk::Tray;


class GtkShell final : public Shell {
 public:
  GtkShell(std::map<std::string, std::string_view> assets, gtk::HostLaunch host, gtk::LaunchTokens launch_tokens)
      : launch_tokens_(std::move(launch_tokens)),
        loop_(g_main_loop_new(nullptr, FALSE)),
        windows_(std::move(host), std::make_shared<const gtk::Assets>(std::move(assets)),
                 {.dispatch = [this](const std::string& name, const Json& args,
                                     std::function<void(CommandResult)> reply) {
                    dispatch_command(name, args, std::move(reply));
                  },
                  .close_clicked = [this](const std::string& label) { (void)close_impl(label); }}) {}

  ~GtkShell() override {
    {
      std::lock_guard lock(wake_mutex_);
      if (wake_source_) g_source_remove(wake_source_);
    }
    app_name_.reset();
    trays_.clear();
    g_main_loop_unref(loop_);
  }

  std::string asset_scheme() const override { return std::string(gtk::kAssetScheme); }
  std::string asset_host() const override { return std::string(gtk::kAssetHost); }

 protected:
  void run_loop_impl() override { g_main_loop_run(loop_); }
  void quit_loop_impl() override { g_main_loop_quit(loop_); }
  // The program started in place of this one knows nothing of the window
  // host this one started: nothing would reap it, or end it when stuck.
  void relaunch_impl() override {
    windows_.end_hosts();
    Shell::relaunch_impl();
  }

  // Called from any thread, at times with the base class's queue locked: the
  // drain always runs later from an idle source, never inline.
  void wake_impl() override {
    std::lock_guard lock(wake_mutex_);
    if (wake_source_) return;
    wake_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          {
            std::lock_guard clearing(shell->wake_mutex_);
            shell->wake_source_ = 0;
          }
          shell->drain_tasks();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  Result<std::filesystem::path> app_data_dir_impl(const std::string& bundle_id) override {
    return os::user_data_dir().map([&](const std::filesystem::path& dir) { return dir / bundle_id; });
  }
  Result<std::filesystem::path> resource_dir_impl() override { return os::bundled_resource_dir(); }
  // AppKit's own: whether the app shows in the Dock, and the windows it
  // reopens at the next start. Linux has neither, so there is nothing to do;
  // the app simply opens no window of its own, and keeps no window state.
  Status set_activation_policy_impl(ActivationPolicy) override { return {}; }
  Status disable_state_restoration_impl(const std::string&) override { return {}; }

  Status own_app_name_impl(const std::string& name, ActivateFn on_activate) override {
    app_name_.reset();
    // Asked to quit, it ends as Quit in its menu does.
    app_name_ = std::make_unique<gtk::AppName>(name, std::move(on_activate), [this] { exit(0); });
    return {};
  }
  Status activate_app_name_impl(const std::string& name) override {
    return gtk::AppName::activate(name, launch_tokens_);
  }

  Status create_window_impl(const WindowConfig& config) override { return windows_.create(config); }
  bool has_window_impl(const std::string& label) override { return windows_.has(label); }
  Result<bool> is_visible_impl(const std::string& label) override { return windows_.visible(label); }
  Status set_window_event_handler_impl(const std::string& label,
                                       std::function<void(WindowEvent&)> handler) override {
    return windows_.set_event_handler(label, std::move(handler));
  }
  Status set_title_impl(const std::string& label, const std::string& title) override {
    return windows_.set_title(label, title);
  }
  Status set_size_impl(const std::string& label, double width, double height) override {
    return windows_.set_size(label, width, height);
  }
  Status show_impl(const std::string& label) override { return windows_.show(label); }
  Status hide_impl(const std::string& label) override { return windows_.hide(label); }
  Status minimize_impl(const std::string& label) override { return windows_.minimize(label); }
  Status unminimize_impl(const std::string& label) override { return windows_.unminimize(label); }
  Status maximize_impl(const std::string& label) override { return windows_.maximize(label); }
  Status unmaximize_impl(const std::string& label) override { return windows_.unmaximize(label); }
  Result<bool> is_maximized_impl(const std::string& label) override { return windows_.maximized(label); }
  Status set_focus_impl(const std::string& label, const std::string& activation_token) override {
    return windows_.focus(label, activation_token);
  }
  Status start_dragging_impl(const std::string& label) override { return windows_.start_dragging(label); }
  Status eval_script_impl(const std::string& label, const std::string& script) override {
    return windows_.eval(label, script);
  }
  // The close button and close() both come here: the handler may keep the
  // window; otherwise it goes.
  Status close_impl(const std::string& label) override { return windows_.close(label); }

  Status create_tray_impl(const TrayConfig& config) override {
    if (trays_.contains(config.id))
      return fail("The menu-bar item id " + text::quoted(config.id) + " is already taken.");
    auto tray = Tray::create(config);
    if (!tray) return fail(tray.error());
    trays_.emplace(config.id, std::move(*tray));
    return {};
  }
  bool has_tray_impl(const std::string& id) override { return trays_.contains(id); }
  Status set_tray_icon_impl(const std::string& id, const Image& icon) override {
    auto* tray = find_tray(id);
    if (!tray) return fail(no_tray(id));
    return tray->set_icon(icon);
  }
  Status set_tray_icon_as_template_impl(const std::string& id, bool is_template) override {
    auto* tray = find_tray(id);
    if (!tray) return fail(no_tray(id));
    return tray->set_icon_as_template(is_template);
  }
  Status set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) override {
    return with_tray(id, [&](Tray& t) { t.set_tooltip(tooltip); });
  }
  Status set_tray_menu_impl(const std::string& id, const Menu& menu) override {
    return with_tray(id, [&](Tray& t) { t.set_menu(menu); });
  }
  bool has_menu_bar_host_impl() override { return panel_presence_.present(); }

 private:
  static std::string no_tray(const std::string& id) {
    return "There is no menu-bar item with id " + text::quoted(id) + ".";
  }

  Tray* find_tray(const std::string& id) {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
  }
  template <class Fn>
  Status with_tray(const std::string& id, Fn&& fn) {
    auto* t = find_tray(id);
    if (!t) return fail(no_tray(id));
    fn(*t);
    return {};
  }

  const gtk::LaunchTokens launch_tokens_;
  GMainLoop* loop_;
  std::mutex wake_mutex_;
  guint wake_source_ = 0;
  gtk::HostedWindows windows_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::unique_ptr<gtk::AppName> app_name_;
  gtk::PanelPresence panel_presence_;
};

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellSettings settings) {
  // GTK would load the OpenGL driver at start-up only to pick visuals; no
  // widget here draws with OpenGL (the webview renders in software), and the
  // driver is some 30 MiB of a menu-bar app that mostly shows no window.
  // A value the user set stays.
  g_setenv("GDK_GL", "disable", FALSE);
  auto launch_tokens = gtk::LaunchTokens::from_environment();
  if (!gtk_init_check(nullptr, nullptr))
    return fail("GTK could not open a display (is DISPLAY or WAYLAND_DISPLAY set?).");
  auto folder = os::executable_dir();
  if (!folder) return fail(folder.error());
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(
      std::move(settings.assets),
      gtk::HostLaunch{.program = *folder / gtk::kWindowHostProgram, .app_id = std::move(settings.app_id)},
      std::move(launch_tokens)));
}

}  // namespace korvalent::platform
