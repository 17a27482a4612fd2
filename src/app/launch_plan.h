#pragma once
#include "shell/app.h"

namespace korvalent {

// Decides once, at Ready, what this start needs: the first-run window, a
// resumed gateway, or nothing.
void run_launch_plan(const AppHandle& app);

}  // namespace korvalent
