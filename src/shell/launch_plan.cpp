/*
 * Has an empty body: the Ready handler calls it, and nothing happens.
 */
#include "shell/launch_plan.h"

namespace korvalent {

void run_launch_plan(const AppHandle&) {}

}  // namespace korvalent
