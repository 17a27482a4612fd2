#pragma once
#include "core/app.h"

namespace korvalent::app {

// Decides once, at Ready, what this start needs: the first-run window, a
// resumed gateway, or nothing.
void run_launch_plan(const core::AppHandle& app);

}  // namespace korvalent::app
