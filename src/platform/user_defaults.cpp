/*
 * Has an empty body: the call that run makes before anything else has no effect here.
 */
#include "platform/user_defaults.h"

namespace korvalent::platform {

void disable_window_restoration_default() {}

}  // namespace korvalent::platform
