#pragma once
// The app as start-up builds it, on the GTK shell, in a home of its own with a
// private runtime folder (where the menu-bar item's icons go).
#include <filesystem>
#include <memory>

#include "platform/shell.h"
#include "shell/app.h"
#include "support/environment.h"

namespace korvalent::gui_testing {

class AppOnShell {
 public:
  // Throws when the build context or the shell cannot be made.
  AppOnShell();

  const std::filesystem::path& home() const { return env_.home(); }
  platform::Shell& shell() { return *shell_; }
  const std::shared_ptr<AppContext>& app() const { return app_; }

 private:
  testing::TestEnvironment env_;
  testing::ScopedEnv runtime_;
  std::unique_ptr<platform::Shell> shell_;
  std::shared_ptr<AppContext> app_;
};

}  // namespace korvalent::gui_testing
