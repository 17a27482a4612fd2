#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/command_table.h"
#include "app/desktop_entries.h"
#include "app/launch_plan.h"
#include "app/uninstall.h"
#include "app/update_command.h"
#include "browser_pairing/pair_state.h"
#include "core/build_settings.h"
#include "core/directories.h"
#include "core/instance_lock.h"
#include "desktop_update/release_service.h"
#include "desktop_update/site.h"
#include "desktop_update/update_context.h"
#include "desktop_update/update_loop.h"
#include "gateway/sidecar_state.h"
#include "gateway/state_files.h"
#include "menubar/lifecycle.h"
#include "menubar/tray_state.h"
#include "platform/headless_shell.h"
#include "platform/os/exit_signals.h"
#include "platform/os/fd.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "platform/os/user_defaults.h"
#include "terminal/pair_command.h"
#include "terminal/power_command.h"
#include "terminal/status_command.h"
#include "terminal/terminal.h"
#include "window/main_window.h"
#include "window/saved_state.h"

namespace korvalent::app {
namespace {

// Where an installed copy keeps its desktop entries; none for a copy run from
// anywhere else (a build folder, a folder it cannot write).
std::optional<app::DesktopEntrySite> desktop_entry_site(const core::AppHandle& app) {
#ifdef __APPLE__
  // The Finder finds apps by itself; login items there are another matter.
  return std::nullopt;
#endif
  auto executable = os::executable_path();
  if (!executable) return std::nullopt;
  auto bundle = desktop_update::find_bundle(*executable);
  if (!bundle || desktop_update::resolve_site_of(*executable).kind != desktop_update::UpdateSite::Kind::Installable)
    return std::nullopt;
  auto dir = core::app_state_dir(app);
  if (!dir) return std::nullopt;
  return app::DesktopEntrySite{app->build.bundle_id, *bundle, *dir};
}

void keep_start_at_login(const app::DesktopEntrySite& site) {
  if (auto kept = keep_autostart_entry(site); !kept)
    std::fprintf(stderr, "Korvalent could not add itself to the programs started at login: %s\n",
                 kept.error().c_str());
}

// The launcher entry always; the start-at-login entry once paired, so the
// menu-bar item is back after a restart whether the computer is on or off.
void keep_desktop_entries(const core::AppHandle& app) {
  auto site = desktop_entry_site(app);
  if (!site) return;
  if (auto kept = keep_launcher_entry(*site); !kept)
    std::fprintf(stderr, "Korvalent could not add itself to the application menu: %s\n", kept.error().c_str());
  if (gateway::read_pairing_context(app)) keep_start_at_login(*site);
}

// Every face updates through the real release service.
void manage_release_updates(const core::AppHandle& app) {
  auto update = std::make_shared<desktop_update::UpdateContext>();
  update->service = desktop_update::make_release_service;
  app->update.manage(std::move(update));
}

// The app's context for a command-line mode: no windows, no display, the
// same managed states the operations read.
core::AppHandle terminal_app(core::BuildContext build) {
  // Detached workers may hold the context until the process ends.
  platform::Shell& headless = *platform::make_headless_shell().release();
  auto app = std::make_shared<core::AppContext>(headless, std::move(build));
  app->sidecar.manage(terminal::make_sidecar_state());
  app->pairing.manage(std::make_shared<browser_pairing::BrowserPairState>());
  manage_release_updates(app);
  return app;
}

// The modes that answer on the terminal, on a window shell without windows.
int run_terminal_mode(const core::AppHandle& app, const app::CommandLine& line) {
  switch (line.mode) {
    case app::CommandLine::Mode::Uninstall: return uninstall(app, line, {.confirm = confirm_on_terminal});
    case app::CommandLine::Mode::Status: return terminal::print_status(app, {.json = line.json}, {});
    case app::CommandLine::Mode::Pair: {
      terminal::PairRequest request{.open_browser = !line.no_browser};
      // Ctrl-C ends the wait, which stores nothing and puts the terminal back.
      os::watch_exit_signals([stop = request.stop] { stop->store(true); });
      return terminal::pair_on_this_terminal(app, request);
    }
    case app::CommandLine::Mode::Disconnect:
      return terminal::switch_computer(app, terminal::PowerAction::Disconnect, {});
    case app::CommandLine::Mode::Reconnect:
      return terminal::switch_computer(app, terminal::PowerAction::Reconnect, {});
    case app::CommandLine::Mode::Update:
      return update_from_terminal(app, line, {.out_is_terminal = os::stdout_is_terminal()});
    case app::CommandLine::Mode::Run:
    case app::CommandLine::Mode::Version:
    case app::CommandLine::Mode::Help: break;
  }
  return 2;
}

}  // namespace

Status setup_app(const core::AppHandle& app) {
  // No Dock icon, no application menu: the menu-bar item is the app's face.
  (void)app->shell.set_activation_policy(platform::ActivationPolicy::Accessory);
  if (auto cleared = window::clear_macos_saved_window_state(); !cleared) return cleared;
  auto lock = core::acquire_desktop_shell_lock(app);
  if (!lock) return fail(lock.error());

  app->sidecar.manage(std::make_shared<gateway::SidecarState>());
  app->tray.manage(std::make_shared<menubar::TrayState>());
  app->pairing.manage(std::make_shared<browser_pairing::BrowserPairState>());

  if (std::holds_alternative<core::AnotherInstanceRunning>(*lock)) {
    app->lock.manage(std::make_shared<core::DesktopShellLockState>(core::DesktopShellLockState{{}, {}, true}));
    app->shell.exit(0);
    return {};
  }
  const auto& lock_path = std::get<std::filesystem::path>(*lock);
  auto metadata = core::write_desktop_start_metadata(app);
  if (!metadata) {
    core::release_desktop_shell_lock(lock_path);
    return fail(metadata.error());
  }
  app->lock.manage(
      std::make_shared<core::DesktopShellLockState>(core::DesktopShellLockState{lock_path, *metadata, false}));
  // A later launch finds this copy by its name on the session bus and asks
  // it to come forward.
  std::weak_ptr<core::AppContext> weak_app = app;
  (void)app->shell.own_app_name(app->build.bundle_id, [weak_app](const std::string& activation_token) {
    if (auto current = weak_app.lock()) window::bring_main_window_forward(current, activation_token);
  });
  if (auto tray = menubar::install_tray(app); !tray) std::fprintf(stderr, "%s\n", tray.error().c_str());
  keep_desktop_entries(app);
  return {};
}

void handle_run_event(const core::AppHandle& app, platform::RunEvent event) {
  auto lock = app->lock.get();
  if (!lock) return;
  switch (event) {
    case platform::RunEvent::Ready:
      if (lock->exiting) return;
      run_launch_plan(app);
      menubar::start_tray_status_loop(app);
      desktop_update::start_desktop_update_loop(app);
      return;
    case platform::RunEvent::ExitRequested:
    case platform::RunEvent::Exit:
      // Both events run this; the second finds nothing of its own left.
      if (lock->metadata_path) core::release_desktop_start_metadata(*lock->metadata_path);
      if (lock->lock_path) core::release_desktop_shell_lock(*lock->lock_path);
      return;
  }
}

void set_app_hooks(const core::AppHandle& app) {
  // Weak: the context owns its hooks.
  app->on_paired = [weak = std::weak_ptr<core::AppContext>(app)] {
    auto current = weak.lock();
    if (!current) return;
    if (auto site = desktop_entry_site(current)) keep_start_at_login(*site);
  };
  app->on_reconnect_failed = [weak = std::weak_ptr<core::AppContext>(app)] {
    if (auto current = weak.lock()) window::request_window(current, window::WindowReason::SomethingIsBroken);
  };
}

int run_app(platform::Shell& shell, core::BuildContext build) {
  auto app = std::make_shared<core::AppContext>(shell, std::move(build));
  manage_release_updates(app);
  set_app_hooks(app);
  shell.set_command_handler(make_command_handler(app));
  return shell.run([app] { return setup_app(app); },
                   [app](platform::RunEvent event) { handle_run_event(app, event); });
}

int run(const std::vector<std::string>& args, const ShellFactory& make_shell) {
  auto line = app::parse_command_line(args);
  if (!line) {
    std::fprintf(stderr, "korvalent-desktop: %s\n", line.error().c_str());
    return 2;
  }
  if (line->mode == app::CommandLine::Mode::Version) {
    std::printf("%s %s\n", core::build_settings::kProductName, core::build_settings::kVersion);
    return 0;
  }
  if (line->mode == app::CommandLine::Mode::Help) {
    std::fputs(app::command_line_help("korvalent-desktop").c_str(), stdout);
    return 0;
  }
  os::disable_window_restoration_default();

  Result<core::BuildContext> build = fail("not created");
  if (!os::run_on_thread_with_stack(8 * 1024 * 1024, [&] { build = core::make_build_context(); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!build) {
    std::fprintf(stderr, "The generated build context failed during creation: %s\n", build.error().c_str());
    return 101;
  }
  if (line->mode != app::CommandLine::Mode::Run) return run_terminal_mode(terminal_app(std::move(*build)), *line);
  auto shell = make_shell(*build);
  if (!shell) {
    std::fprintf(stderr, "Building the Korvalent shell failed: %s\n", shell.error().c_str());
    return 1;
  }
  // Detached workers (the status loop, pairing attempts) hold the app, and
  // with it the shell, until the process ends; the shell must outlive them.
  platform::Shell& lasting = *shell->release();
  os::watch_exit_signals([&lasting] { lasting.exit(0); });
  return run_app(lasting, std::move(*build));
}

}  // namespace korvalent::app
