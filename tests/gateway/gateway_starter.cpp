// The app's start-up as far as the gateway goes, in a process of its own so
// that a test can kill it at any moment: the launch plan, which resumes a
// paired computer's gateway (the repository's build under Node.js) unless
// one serves already. It then stays, as the app does, until it is killed.
#include <unistd.h>

#include <memory>

#include "app/launch_plan.h"
#include "gateway/sidecar_state.h"
#include "support/environment.h"
#include "support/test_shell.h"

int main() {
  using namespace korvalent;
  testing::TestShell shell;
  shell.start(nullptr, nullptr);
  auto app = testing::make_app(shell);
  app->sidecar.manage(std::make_shared<korvalent::gateway::SidecarState>());
  korvalent::app::run_launch_plan(app);
  for (;;) ::pause();
}
