/*
 * Reads the default seat's pointer position and which of buttons 1 to 3 is down, asking through
 * the root window so the answer does not depend on the window under the pointer.
 */
#include "platform/gtk/pointer.h"

#include <gtk/gtk.h>

namespace korvalent::platform::gtk {

std::optional<HeldPointer> held_pointer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkScreen* screen = nullptr;
  HeldPointer held;
  gdk_device_get_position(pointer, &screen, &held.x, &held.y);
  GdkModifierType buttons{};
  gdk_window_get_device_position(gdk_screen_get_root_window(screen), pointer, nullptr, nullptr, &buttons);
  // The lowest held button wins: with buttons 1 and 3 both down, button is 1.
  held.button = (buttons & GDK_BUTTON1_MASK) ? 1 : (buttons & GDK_BUTTON2_MASK) ? 2 : (buttons & GDK_BUTTON3_MASK) ? 3 : 0;
  if (held.button == 0) return std::nullopt;
  return held;
}

}  // namespace korvalent::platform::gtk
