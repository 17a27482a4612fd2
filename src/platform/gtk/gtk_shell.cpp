/*
 * Implements the platform Shell on GTK around a GLib main loop. Windows and menu-bar items are
 * kept in maps keyed by label and id, checked for duplicates on creation, and reached through find
 * and with helpers that turn a missing key into an error text. Work from other threads reaches the
 * loop through wake_impl, which keeps at most one idle source pending to drain the base class's
 * task queue. Closed windows move to a retired list and are destroyed on a later idle pass. The
 * web engine is opened with the first window and shared by every window after it.
 */
#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gtk/app_name.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/web_engine.h"
#include "platform/gtk/window.h"
#include "platform/paths.h"

namespace korvalent::platform {

namespace {

using gtk::Tray;
using gtk::WebWindow;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string number(double value) {
  char text[32];
  // %g keeps numbers short in messages: 800 prints as 800 and 0.25 as 0.25, not with six decimals.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// GTK sizes are whole logical pixels; X11 holds a window's sides in 15 bits.
Result<std::pair<int, int>> window_size(double width, double height) {
  constexpr double kLargest = 32767;
  // The test is written as a negated conjunction so that NaN, which fails every comparison, is
  // rejected too. For example, 0.4 fails, and 800.4 × 600.6 passes and rounds to 800 × 601.
  if (!(width >= 0.5 && width <= kLargest && height >= 0.5 && height <= kLargest))
    return fail("The window size " + number(width) + " × " + number(height) +
                " is not a size a window can have.");
  // lround rounds halves away from zero, so 0.5 becomes 1 and no accepted side rounds to 0.
  return std::pair<int, int>(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

// Cuts leading slashes, then a query or fragment, so the page can be looked up as an asset key:
// "/index.html?x=1" gives "index.html".
std::string_view page_path(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return page.substr(0, page.find_first_of("?#"));
}

class GtkShell final : public Shell {
 public:
  // The loop runs on the default context, the one g_idle_add sources attach to. The assets are
  // shared with the web engine, which is handed the same pointer.
  explicit GtkShell(std::map<std::string, std::string_view> assets)
      : loop_(g_main_loop_new(nullptr, FALSE)),
        assets_(std::make_shared<const gtk::Assets>(std::move(assets))) {}

  ~GtkShell() override {
    {
      // Pending sources are removed first so that their callbacks, which take this, cannot run
      // after destruction.
      std::lock_guard lock(wake_mutex_);
      if (wake_source_) g_source_remove(wake_source_);
    }
    if (retire_source_) g_source_remove(retire_source_);
    // Teardown order: the bus name first, then retired and live windows, then trays, and last the
    // web engine the windows were made with.
    app_name_.reset();
    retired_.clear();
    windows_.clear();
    trays_.clear();
    web_engine_.reset();
    g_main_loop_unref(loop_);
  }

  std::string asset_scheme() const override { return std::string(gtk::kAssetScheme); }
  std::string asset_host() const override { return std::string(gtk::kAssetHost); }

 protected:
  void run_loop_impl() override { g_main_loop_run(loop_); }
  void quit_loop_impl() override { g_main_loop_quit(loop_); }

  // Called from any thread, at times with the base class's queue locked: the
  // drain always runs later from an idle source, never inline.
  void wake_impl() override {
    std::lock_guard lock(wake_mutex_);
    // Wakes that come before the pending source runs are covered by the same drain.
    if (wake_source_) return;
    wake_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          {
            // The id is cleared under the lock before draining, so a wake that arrives during the
            // drain posts a new source and its task is not left waiting.
            std::lock_guard clearing(shell->wake_mutex_);
            shell->wake_source_ = 0;
          }
          shell->drain_tasks();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  Result<std::filesystem::path> app_data_dir_impl(const std::string& bundle_id) override {
    // A data dir D and bundle id x give D/x; an error from user_data_dir passes through unchanged.
    return user_data_dir().map([&](const std::filesystem::path& dir) { return dir / bundle_id; });
  }
  Result<std::filesystem::path> resource_dir_impl() override { return bundled_resource_dir(); }
  // Linux has no activation policy; the app simply opens no window of its own.
  Status set_activation_policy_impl(ActivationPolicy) override { return {}; }

  Status own_app_name_impl(const std::string& name, std::function<void()> on_activate) override {
    // The old name is released before the new one is asked for, so the two are never held at once.
    app_name_.reset();
    app_name_ = std::make_unique<gtk::AppName>(name, std::move(on_activate));
    return {};
  }
  Status activate_app_name_impl(const std::string& name) override { return gtk::AppName::activate(name); }

  Status create_window_impl(const WindowConfig& config) override {
    // The checks run from cheapest to dearest, so a taken label, a bad size or an unknown page
    // fails before the web engine is loaded.
    if (windows_.contains(config.label))
      return fail("The window label " + quoted(config.label) + " is already taken.");
    auto size = window_size(config.width, config.height);
    if (!size) return fail(size.error());
    if (!assets_->contains(std::string(page_path(config.page))))
      return fail("The page " + quoted(config.page) + " is not among the app's assets.");
    if (!web_engine_) {
      auto engine = open_web_engine();
      if (!engine) return fail("The window could not be created: " + engine.error());
      web_engine_ = std::move(*engine);
    }
    // The window gets the rounded whole-pixel size, not the size that was asked for.
    WindowConfig sized = config;
    sized.width = size->first;
    sized.height = size->second;
    const std::string label = config.label;
    // The label is copied into the close callback because config is not kept past this call.
    WebWindow::Callbacks callbacks{
        [this](const std::string& name, const Json& args, std::function<void(CommandResult)> reply) {
          dispatch_command(name, args, std::move(reply));
        },
        [this, label] { (void)close_impl(label); }};
    windows_.emplace(label, std::make_unique<WebWindow>(sized, *web_engine_, std::move(callbacks)));
    return {};
  }

  bool has_window_impl(const std::string& label) override { return windows_.contains(label); }
  Result<bool> is_visible_impl(const std::string& label) override {
    // A missing window is an error here, while has_window_impl only answers false.
    auto* w = find_window(label);
    if (!w) return fail(no_window(label));
    return w->visible();
  }

  Status set_window_event_handler_impl(const std::string& label,
                                       std::function<void(WindowEvent&)> handler) override {
    return with_window(label, [&](WebWindow& w) { w.set_event_handler(std::move(handler)); });
  }
  Status set_title_impl(const std::string& label, const std::string& title) override {
    return with_window(label, [&](WebWindow& w) { w.set_title(title); });
  }
  Status set_size_impl(const std::string& label, double width, double height) override {
    auto size = window_size(width, height);
    if (!size) return fail(size.error());
    return with_window(label, [&](WebWindow& w) { w.set_size(size->first, size->second); });
  }
  Status show_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.show(); });
  }
  Status hide_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.hide(); });
  }
  Status minimize_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.minimize(); });
  }
  Status unminimize_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.unminimize(); });
  }
  Status maximize_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.maximize(); });
  }
  Status unmaximize_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.unmaximize(); });
  }
  Result<bool> is_maximized_impl(const std::string& label) override {
    auto* w = find_window(label);
    if (!w) return fail(no_window(label));
    return w->maximized();
  }
  Status set_focus_impl(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { w.focus(); });
  }
  Status start_dragging_impl(const std::string& label) override {
    auto* w = find_window(label);
    if (!w) return fail(no_window(label));
    // Unlike with_window, this passes on the window's own status, since dragging can fail.
    return w->start_dragging();
  }
  Status eval_script_impl(const std::string& label, const std::string& script) override {
    return with_window(label, [&](WebWindow& w) { w.eval(script); });
  }
  Status disable_state_restoration_impl(const std::string&) override {
    return fail("no AppKit window on this platform");
  }

  // The close button and close() both come here: the handler may keep the
  // window; otherwise it goes.
  Status close_impl(const std::string& label) override {
    auto* w = find_window(label);
    if (!w) return fail(no_window(label));
    // A handler that keeps the window leaves it open, and that is not an error.
    if (w->close_prevented()) return {};
    // The lookup is done again because close_prevented runs the handler, which may change
    // windows_.
    auto it = windows_.find(label);
    // The handler may itself have closed or replaced the window.
    if (it == windows_.end() || it->second.get() != w) return {};
    retire(std::move(it->second));
    windows_.erase(it);
    return {};
  }

  Status create_tray_impl(const TrayConfig& config) override {
    // Duplicates are caught here; Tray::create only checks that the id is not empty.
    if (trays_.contains(config.id))
      return fail("The menu-bar item id " + quoted(config.id) + " is already taken.");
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

 private:
  static std::string no_window(const std::string& label) {
    return "There is no window labelled " + quoted(label) + ".";
  }
  static std::string no_tray(const std::string& id) {
    return "There is no menu-bar item with id " + quoted(id) + ".";
  }

  // The web engine is loaded with the first window only, from beside the
  // executable.
  Result<std::unique_ptr<gtk::WebEngine>> open_web_engine() {
    auto folder = executable_dir();
    if (!folder) return fail(folder.error());
    return gtk::open_web_engine(*folder, assets_);
  }

  WebWindow* find_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Runs fn only when the window exists. fn's result is dropped, so this suits calls that cannot
  // fail.
  template <class Fn>
  Status with_window(const std::string& label, Fn&& fn) {
    auto* w = find_window(label);
    if (!w) return fail(no_window(label));
    fn(*w);
    return {};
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

  // A close may come from inside one of the window's own signals (its close
  // button, a command of its page): the window goes out of sight now and is
  // destroyed once the loop is idle.
  void retire(std::unique_ptr<WebWindow> window) {
    window->retire();
    retired_.push_back(std::move(window));
    // A single idle source clears every window retired before it runs.
    if (retire_source_) return;
    retire_source_ = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          shell->retire_source_ = 0;
          shell->retired_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  GMainLoop* loop_;
  // Guards wake_source_, which wake_impl reads and writes from any thread.
  std::mutex wake_mutex_;
  guint wake_source_ = 0;
  guint retire_source_ = 0;
  std::shared_ptr<const gtk::Assets> assets_;
  std::unique_ptr<gtk::WebEngine> web_engine_;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::vector<std::unique_ptr<WebWindow>> retired_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::unique_ptr<gtk::AppName> app_name_;
};

}  // namespace

Result<std::unique_ptr<Shell>> make_gtk_shell(std::map<std::string, std::string_view> assets) {
  // GTK would load the OpenGL driver at start-up only to pick visuals; no
  // widget here draws with OpenGL (the webview renders in software), and the
  // driver is some 30 MiB of a menu-bar app that mostly shows no window.
  // A value the user set stays.
  g_setenv("GDK_GL", "disable", FALSE);
  // No arguments are passed, so GTK reads no command-line options; failure means no display could
  // be opened.
  if (!gtk_init_check(nullptr, nullptr))
    return fail("GTK could not open a display (is DISPLAY or WAYLAND_DISPLAY set?).");
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(assets)));
}

}  // namespace korvalent::platform
