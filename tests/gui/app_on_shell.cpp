/*
 * Builds the app as start-up does, on a GTK shell inside a fresh test home, and runs the shell's
 * loop with test steps.
 */
#include "app_on_shell.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "gui_session.h"
#include "platform/gtk/app/gtk_shell.h"

namespace korvalent::gui_testing {

core::BuildContext app_build_context() {
  auto build = core::make_build_context();
  if (!build) throw std::runtime_error("build context: " + build.error());
  return std::move(*build);
}

// runtime_ points XDG_RUNTIME_DIR into the test home for this object's lifetime; the folder is
// created and limited to its owner before the shell is made.
AppOnShell::AppOnShell() : runtime_("XDG_RUNTIME_DIR", (env_.home() / "runtime").string()) {
  std::filesystem::create_directories(env_.home() / "runtime");
  std::filesystem::permissions(env_.home() / "runtime", std::filesystem::perms::owner_all);
  auto build = app_build_context();
  auto shell = platform::make_gtk_shell({.app_id = build.bundle_id, .assets = build.assets});
  if (!shell) throw std::runtime_error("shell: " + shell.error());
  shell_ = std::move(*shell);
  // The context is built against *shell_, so shell_ must be set first.
  app_ = std::make_shared<core::AppContext>(*shell_, std::move(build));
}

void AppOnShell::run(const std::function<void()>& steps, platform::Shell::SetupFn setup,
                     platform::Shell::RunEventFn on_event) {
  // Records a failure without aborting when the loop's status is not 0.
  EXPECT_EQ(run_steps(*shell_, steps, std::move(setup), std::move(on_event)), 0);
}

}  // namespace korvalent::gui_testing
