#include "app/launch_plan.h"

#include <cstdio>

#include "gateway/gateway_process.h"
#include "gateway/power.h"
#include "gateway/state_files.h"
#include "menubar/lifecycle.h"
#include "platform/thread.h"
#include "shell/directories.h"
#include "window/main_window.h"

namespace korvalent {
namespace {

// Starting the gateway takes seconds, so it never runs on the event loop.
void resume_in_background(const AppHandle& app) {
  spawn_detached([app] {
    // A failed reconnect has already brought up the window.
    if (auto resumed = reconnect_agent_computer(app); !resumed)
      std::fprintf(stderr, "Korvalent could not resume this Rorez Iruzadar: %s\n", resumed.error().c_str());
    refresh_tray_after_change(app);
  });
}

}  // namespace

void run_launch_plan(const AppHandle& app) {
  // All three facts first, even when the first already decides.
  auto dir = gateway_state_dir(app);
  const bool paired = dir && gateway_ever_paired(*dir);
  const bool turned_off = is_turned_off_by_owner(app);
  const bool running = find_running_gateway(app).has_value();

  if (!paired)
    request_window(app, WindowReason::FirstRunPairing);
  else if (!turned_off && !running)
    resume_in_background(app);
}

}  // namespace korvalent
