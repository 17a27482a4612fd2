#pragma once
#include "core/app.h"

namespace korvalent::app {

// What a start decides from, all three read even when the first decides.
struct GatewayFacts {
  bool paired = false;
  bool turned_off = false;  // by its owner, from the menu
  bool running = false;
  // Paired, left on by its owner and not serving: a start brings it back.
  bool needs_resume() const { return paired && !turned_off && !running; }
};

GatewayFacts read_gateway_facts(const core::AppHandle& app);

// Decides once, at Ready, what this start needs: the first-run window, a
// resumed gateway, or nothing.
void run_launch_plan(const core::AppHandle& app);

}  // namespace korvalent::app
