#include "app_on_shell.h"

#include <stdexcept>

#include "platform/gtk/gtk_shell.h"
#include "shell/build_context.h"

namespace korvalent::gui_testing {

AppOnShell::AppOnShell() : runtime_("XDG_RUNTIME_DIR", (env_.home() / "runtime").string()) {
  std::filesystem::create_directories(env_.home() / "runtime");
  std::filesystem::permissions(env_.home() / "runtime", std::filesystem::perms::owner_all);
  auto build = make_build_context();
  if (!build) throw std::runtime_error("build context: " + build.error());
  auto shell = platform::make_gtk_shell(build->assets);
  if (!shell) throw std::runtime_error("shell: " + shell.error());
  shell_ = std::move(*shell);
  app_ = std::make_shared<AppContext>(*shell_, std::move(*build));
}

}  // namespace korvalent::gui_testing
