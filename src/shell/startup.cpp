/*
 * Brings the app up and takes it down. run creates the build context on a thread with a large
 * stack, then makes the shell; run_app builds the context and hands setup_app and handle_run_event
 * to the shell's run loop. setup_app takes the per-user lock and registers the managed states. A
 * first copy then records its start metadata, claims the app name and installs the tray, while a
 * later copy exits at once. handle_run_event starts the background loops on Ready and frees the
 * metadata and lock on exit, guided by the lock state that setup registered.
 */
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>

#include "gateway/sidecar_state.h"
#include "menubar/lifecycle.h"
#include "menubar/tray_state.h"
#include "pairing/pair_state.h"
#include "platform/exit_signals.h"
#include "platform/thread.h"
#include "shell/instance_lock.h"
#include "shell/launch_plan.h"
#include "update/release_service.h"
#include "platform/user_defaults.h"
#include "update/update_loop.h"
#include "window/command_table.h"
#include "window/main_window.h"
#include "window/saved_state.h"

namespace korvalent {

Status setup_app(const AppHandle& app) {
  // No Dock icon, no application menu: the menu-bar item is the app's face.
  (void)app->shell.set_activation_policy(platform::ActivationPolicy::Accessory);
  // A failure here stops setup before the lock is taken, so nothing is left to release.
  if (auto cleared = clear_macos_saved_window_state(); !cleared) return cleared;
  auto lock = acquire_desktop_shell_lock(app);
  if (!lock) return fail(lock.error());

  // These are registered before the lock branch, so an exiting copy has them too; a repeat manage
  // returns false and is ignored.
  app->sidecar.manage(std::make_shared<SidecarState>());
  app->tray.manage(std::make_shared<TrayState>());
  app->pairing.manage(std::make_shared<BrowserPairState>());

  if (std::holds_alternative<AnotherInstanceRunning>(*lock)) {
    // A later copy records exiting with no paths, so handle_run_event starts no loops and releases
    // nothing of the running copy's.
    app->lock.manage(std::make_shared<DesktopShellLockState>(DesktopShellLockState{{}, {}, true}));
    app->shell.exit(0);
    return {};
  }
  const auto& lock_path = std::get<std::filesystem::path>(*lock);
  auto metadata = write_desktop_start_metadata(app);
  if (!metadata) {
    // Without metadata the lock is given back, so a failed start does not keep later launches out.
    release_desktop_shell_lock(lock_path);
    return fail(metadata.error());
  }
  app->lock.manage(std::make_shared<DesktopShellLockState>(DesktopShellLockState{lock_path, *metadata, false}));
  // A later launch finds this copy by its name on the session bus and asks
  // it to come forward.
  std::weak_ptr<AppContext> weak_app = app;
  (void)app->shell.own_app_name(app->build.bundle_id, [weak_app] {
    if (auto current = weak_app.lock()) bring_main_window_forward(current);
  });
  // A tray failure is printed but does not fail setup.
  if (auto tray = install_tray(app); !tray) std::fprintf(stderr, "%s\n", tray.error().c_str());
  return {};
}

void handle_run_event(const AppHandle& app, platform::RunEvent event) {
  auto lock = app->lock.get();
  // With no lock state, setup stopped before registering one, and the event is ignored.
  if (!lock) return;
  switch (event) {
    case platform::RunEvent::Ready:
      // An exiting copy starts none of the loops.
      if (lock->exiting) return;
      run_launch_plan(app);
      start_tray_status_loop(app);
      start_desktop_update_loop(app);
      return;
    case platform::RunEvent::ExitRequested:
    case platform::RunEvent::Exit:
      // Both events run this; the second finds nothing of its own left.
      if (lock->metadata_path) release_desktop_start_metadata(*lock->metadata_path);
      if (lock->lock_path) release_desktop_shell_lock(*lock->lock_path);
      return;
  }
}

int run_app(platform::Shell& shell, BuildContext build) {
  auto app = std::make_shared<AppContext>(shell, std::move(build));
  // Set before the run loop starts, so setup and the update loop see the real service.
  app->update_service = desktop_update::make_release_service;
  shell.set_command_handler(make_command_handler(app));
  return shell.run([app] { return setup_app(app); },
                   [app](platform::RunEvent event) { handle_run_event(app, event); });
}

int run(const ShellFactory& make_shell) {
  platform::disable_window_restoration_default();

  // Result needs a value before the thread assigns one; make_build_context overwrites this
  // placeholder.
  Result<BuildContext> build = fail("not created");
  // An 8 MiB stack is used for creating the build context; a thread that cannot start aborts the
  // process.
  if (!run_on_thread_with_stack(8 * 1024 * 1024, [&] { build = make_build_context(); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  if (!build) {
    std::fprintf(stderr, "The generated build context failed during creation: %s\n", build.error().c_str());
    // Exit code 101 sets a build-context failure apart from a shell failure, which exits with 1.
    return 101;
  }
  auto shell = make_shell(*build);
  if (!shell) {
    std::fprintf(stderr, "Building the Korvalent shell failed: %s\n", shell.error().c_str());
    return 1;
  }
  // Detached workers (the status loop, pairing attempts) hold the app, and
  // with it the shell, until the process ends; the shell must outlive them.
  platform::Shell& lasting = *shell->release();
  // Exit signals are watched before run_app, so one that arrives during set-up still reaches the
  // shell.
  platform::watch_exit_signals(lasting);
  return run_app(lasting, std::move(*build));
}

}  // namespace korvalent
