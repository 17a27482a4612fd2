#pragma once
// The window shell: everything this app needs of a desktop toolkit, and
// nothing of any toolkit's types.
//
// Threads. Every public operation may be called from any thread. The base
// class carries the call over to the event-loop thread (inline when already
// there), runs the backend's *_impl there, and hands back its result; an
// exception from a backend turns into its error text. Backends (gtk/, the
// recording test shell) implement only the protected *_impl operations and the
// loop primitives, so cross-thread work is written once.
//
// Life of the loop. run() runs set-up on the loop thread before anything else;
// a failing set-up is fatal: its text goes to standard error and run() returns
// 1. Then Ready is delivered. exit(status) is always queued: the loop delivers
// ExitRequested (never vetoed) and Exit, stops, and run() returns status. Once
// the loop has stopped, calls from other threads fail with a text instead of
// waiting for ever.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::platform {

enum class RunEvent { Ready, ExitRequested, Exit };
enum class ActivationPolicy { Regular, Accessory };

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, row by row
  bool operator==(const Image&) const = default;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};
struct MenuSeparator {
  bool operator==(const MenuSeparator&) const = default;
};
using MenuEntry = std::variant<MenuItem, MenuSeparator>;
struct Menu {
  std::vector<MenuEntry> entries;
  bool operator==(const Menu&) const = default;
};

struct TrayConfig {
  std::string id;
  Image icon;
  bool icon_is_template = false;  // macOS tints template images; others ignore it
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  // Given the clicked item as the menu showed it: a click on a menu that has
  // just been replaced still tells what the user saw.
  std::function<void(const MenuItem& clicked)> on_menu_event;
};

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind = Kind::CloseRequested;
  bool prevent_close = false;  // a handler sets it to keep the window
};

struct WindowConfig {
  std::string label;
  std::string page;         // path inside the build's own assets, e.g. "index.html"
  std::string init_script;  // runs in every page before the page's own scripts
  std::string title;
  double width = 800;  // inner size in logical points
  double height = 600;
  bool visible = true;
  bool decorations = true;
  bool focused = true;
  // Consulted before every navigation of the page; true lets it load.
  std::function<bool(const std::string& url)> on_navigation;
};

// Commands from the page. The app's handler answers nothing for a name it
// does not know (the shell then rejects the call), an error text when the
// arguments cannot be read (the call is rejected, the command does not run),
// or the command ready to run.
enum class CommandKind { Plain, Async };
using CommandResult = Result<Json>;
struct PreparedCommand {
  CommandKind kind = CommandKind::Plain;
  std::function<CommandResult()> run;
};
using CommandHandler =
    std::function<std::optional<Result<PreparedCommand>>(const std::string& name, const Json& args)>;

class Shell {
 public:
  using SetupFn = std::function<Status()>;
  using RunEventFn = std::function<void(RunEvent)>;

  Shell();
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Application and loop. run() blocks the calling thread, which becomes the
  // loop thread, and returns the exit status.
  int run(SetupFn setup, RunEventFn on_event);
  void exit(int status);
  // The normal exit, after which the same executable is started again.
  void restart();
  [[nodiscard]] Status set_activation_policy(ActivationPolicy policy);
  void set_command_handler(CommandHandler handler);
  // Answers one page call through reply, always on the loop thread. Plain
  // commands run on the loop, asynchronous ones on the task pool.
  void dispatch_command(const std::string& name, const Json& args,
                        std::function<void(CommandResult)> reply);

  // Paths, answered on the calling thread (their *_impl must be thread-safe
  // and touch no toolkit state).
  [[nodiscard]] Result<std::filesystem::path> app_data_dir(const std::string& bundle_id);
  [[nodiscard]] Result<std::filesystem::path> resource_dir();
  // The scheme and host under which the build's own assets are served.
  virtual std::string asset_scheme() const = 0;
  virtual std::string asset_host() const = 0;

  // The app's name on the session bus: the copy that runs owns it, and a
  // later copy asks that one to come forward through it. on_activate runs on
  // the loop thread each time one asks, with the asking launch's activation
  // token (empty when it had none), which lets a window come forward where
  // the desktop would refuse a raise out of nowhere. Activating passes this
  // process's own launch token along and waits a short while for the
  // owner's answer.
  using ActivateFn = std::function<void(const std::string& activation_token)>;
  [[nodiscard]] Status own_app_name(const std::string& name, ActivateFn on_activate);
  [[nodiscard]] Status activate_app_name(const std::string& name);
  // Asks the copy that owns the name to quit, answered on the calling thread
  // (the command-line modes run no loop); the error text when it cannot be
  // asked. It has taken the request then, but may not have ended yet.
  [[nodiscard]] Status quit_app_name(const std::string& name);

  // Windows, by label.
  [[nodiscard]] Status create_window(const WindowConfig& config);
  bool has_window(const std::string& label);
  [[nodiscard]] Result<bool> is_visible(const std::string& label);
  [[nodiscard]] Status set_window_event_handler(const std::string& label, std::function<void(WindowEvent&)> handler);
  [[nodiscard]] Status set_title(const std::string& label, const std::string& title);
  [[nodiscard]] Status set_size(const std::string& label, double width, double height);
  [[nodiscard]] Status show(const std::string& label);
  [[nodiscard]] Status hide(const std::string& label);
  [[nodiscard]] Status minimize(const std::string& label);
  [[nodiscard]] Status unminimize(const std::string& label);
  [[nodiscard]] Status maximize(const std::string& label);
  [[nodiscard]] Status unmaximize(const std::string& label);
  [[nodiscard]] Result<bool> is_maximized(const std::string& label);
  // With a launch's activation token, the desktop lets the window take the
  // focus from whatever the user was doing.
  [[nodiscard]] Status set_focus(const std::string& label, const std::string& activation_token = {});
  [[nodiscard]] Status start_dragging(const std::string& label);
  // Raises a close request first; a handler that prevents it keeps the window.
  [[nodiscard]] Status close(const std::string& label);
  [[nodiscard]] Status eval_script(const std::string& label, const std::string& script);
  // Switches off the platform's own window restoration (AppKit's); a platform
  // without it has nothing to switch off.
  [[nodiscard]] Status disable_state_restoration(const std::string& label);

  // Menu-bar item, by id.
  [[nodiscard]] Status create_tray(const TrayConfig& config);
  bool has_tray(const std::string& id);
  [[nodiscard]] Status set_tray_icon(const std::string& id, const Image& icon);
  [[nodiscard]] Status set_tray_icon_as_template(const std::string& id, bool is_template);
  [[nodiscard]] Status set_tray_tooltip(const std::string& id, const std::string& tooltip);
  [[nodiscard]] Status set_tray_menu(const std::string& id, const Menu& menu);
  // Whether a panel that shows menu-bar items runs right now. On a desktop
  // without one the item exists but nobody sees it.
  bool has_menu_bar_host();

 protected:
  // Loop primitives. run_loop_impl blocks until quit_loop_impl is called on
  // the loop thread. wake_impl may be called from any thread and must make the
  // loop call drain_tasks() soon.
  virtual void run_loop_impl() = 0;
  virtual void quit_loop_impl() = 0;
  virtual void wake_impl() = 0;
  void drain_tasks();
  bool on_loop_thread() const;
  // Starts the program again in place of this process; called by run() once
  // the loop has stopped after restart().
  virtual void relaunch_impl();
  // Queues fn for the loop; false when the loop is not running.
  bool post(std::function<void()> fn);

  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir_impl(const std::string& bundle_id) = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> resource_dir_impl() = 0;
  [[nodiscard]] virtual Status set_activation_policy_impl(ActivationPolicy policy) = 0;
  [[nodiscard]] virtual Status own_app_name_impl(const std::string& name, ActivateFn on_activate) = 0;
  [[nodiscard]] virtual Status activate_app_name_impl(const std::string& name) = 0;
  // Over the session bus, which needs no toolkit; thread-safe.
  [[nodiscard]] virtual Status quit_app_name_impl(const std::string& name);
  [[nodiscard]] virtual Status create_window_impl(const WindowConfig& config) = 0;
  virtual bool has_window_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Result<bool> is_visible_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status set_window_event_handler_impl(const std::string& label,
                                                             std::function<void(WindowEvent&)> handler) = 0;
  [[nodiscard]] virtual Status set_title_impl(const std::string& label, const std::string& title) = 0;
  [[nodiscard]] virtual Status set_size_impl(const std::string& label, double width, double height) = 0;
  [[nodiscard]] virtual Status show_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status hide_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status minimize_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status unminimize_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status maximize_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status unmaximize_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Result<bool> is_maximized_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status set_focus_impl(const std::string& label, const std::string& activation_token) = 0;
  [[nodiscard]] virtual Status start_dragging_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status close_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status eval_script_impl(const std::string& label, const std::string& script) = 0;
  [[nodiscard]] virtual Status disable_state_restoration_impl(const std::string& label) = 0;
  [[nodiscard]] virtual Status create_tray_impl(const TrayConfig& config) = 0;
  virtual bool has_tray_impl(const std::string& id) = 0;
  [[nodiscard]] virtual Status set_tray_icon_impl(const std::string& id, const Image& icon) = 0;
  [[nodiscard]] virtual Status set_tray_icon_as_template_impl(const std::string& id, bool is_template) = 0;
  [[nodiscard]] virtual Status set_tray_tooltip_impl(const std::string& id, const std::string& tooltip) = 0;
  [[nodiscard]] virtual Status set_tray_menu_impl(const std::string& id, const Menu& menu) = 0;
  virtual bool has_menu_bar_host_impl() = 0;

 private:
  struct Loop;
  // Runs fn on the loop thread and returns its result, or an error text when
  // the loop is not running or fn threw.
  template <class R>
  R on_loop(std::function<R()> fn);
  void run_exit_sequence(int status);

  std::shared_ptr<Loop> loop_;
  CommandHandler command_handler_;
  RunEventFn on_event_;
};

}  // namespace korvalent::platform
