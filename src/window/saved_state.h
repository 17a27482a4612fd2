#pragma once
#include "platform/result.h"

namespace korvalent::window {

// Removes the saved window state macOS keeps for this app, so no window of an
// earlier run comes back by itself. Without an absolute HOME nothing is
// tried.
[[nodiscard]] Status clear_macos_saved_window_state();

}  // namespace korvalent::window
