#pragma once
// The pointer as the whole display sees it: a button held down anywhere on
// the screen, whichever program's window it is over.
#include <optional>

namespace korvalent::platform::gtk {

struct HeldPointer {
  int button = 0;  // 1, 2 or 3
  int x = 0;       // on the root window
  int y = 0;
};

// Nothing when no mouse button is held down.
std::optional<HeldPointer> held_pointer();

}  // namespace korvalent::platform::gtk
