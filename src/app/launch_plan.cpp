#include "app/launch_plan.h"

#include <cstdio>

#include "core/directories.h"
#include "gateway/gateway_process.h"
#include "gateway/power.h"
#include "gateway/state_files.h"
#include "menubar/lifecycle.h"
#include "platform/os/thread.h"
#include "window/main_window.h"

namespace korvalent::app {
namespace {

// Starting the gateway takes seconds, so it never runs on the event loop.
void resume_in_background(const core::AppHandle& app) {
  os::spawn_detached([app] {
    // A failed reconnect has already brought up the window.
    if (auto resumed = gateway::reconnect_agent_computer(app); !resumed)
      std::fprintf(stderr, "Korvalent could not resume this Rorez Iruzadar: %s\n", resumed.error().c_str());
    menubar::refresh_tray_after_change(app);
  });
}

}  // namespace

GatewayFacts read_gateway_facts(const core::AppHandle& app) {
  auto dir = core::gateway_state_dir(app);
  return {.paired = dir && gateway::gateway_ever_paired(*dir),
          .turned_off = gateway::is_turned_off_by_owner(app),
          .running = gateway::find_running_gateway(app).has_value()};
}

void run_launch_plan(const core::AppHandle& app) {
  const GatewayFacts facts = read_gateway_facts(app);
  if (!facts.paired)
    window::request_window(app, window::WindowReason::FirstRunPairing);
  else if (facts.needs_resume())
    resume_in_background(app);
}

}  // namespace korvalent::app
