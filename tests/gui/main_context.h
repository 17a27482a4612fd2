#pragma once
// Tests that drive the app's side of the window host without a shell's loop
// turn GLib's default main context themselves.
#include <glib.h>

#include "support/polling.h"

namespace korvalent::gui_testing {

// Turns the default main context until done holds; false once the usual
// deadline passes.
template <class Pred>
bool turn_until(Pred done) {
  return testing::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

}  // namespace korvalent::gui_testing
