/*
 * Leaves the setting alone here: the function does nothing at all.
 */
#include "platform/os/user_defaults.h"

namespace korvalent::os {

void disable_window_restoration_default() {}

}  // namespace korvalent::os
