#pragma once
// The app as start-up builds it, on the GTK shell, in a home of its own with a
// private runtime folder (where the menu-bar item's icons go).
#include <filesystem>
#include <functional>
#include <memory>

#include "core/app.h"
#include "core/build_context.h"
#include "platform/shell.h"
#include "support/environment.h"

namespace korvalent::gui_testing {

// The build context start-up makes; throws when it cannot be made.
core::BuildContext app_build_context();

class AppOnShell {
 public:
  // Throws when the build context or the shell cannot be made.
  AppOnShell();

  testing::TestEnvironment& env() { return env_; }
  const std::filesystem::path& home() const { return env_.home(); }
  platform::Shell& shell() { return *shell_; }
  const std::shared_ptr<core::AppContext>& app() const { return app_; }

  // Runs the loop with setup and on_event, and steps on a worker once it is
  // ready (see run_steps); the loop is expected to end with status 0.
  void run(const std::function<void()>& steps, platform::Shell::SetupFn setup = {},
           platform::Shell::RunEventFn on_event = {});

 private:
  testing::TestEnvironment env_;
  testing::ScopedEnv runtime_;
  std::unique_ptr<platform::Shell> shell_;
  std::shared_ptr<core::AppContext> app_;
};

}  // namespace korvalent::gui_testing
