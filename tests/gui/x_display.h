#pragma once
// The X server as a user's desktop sees it: which windows are on screen, a
// click, a title-bar close, a screenshot. Through xdotool, ImageMagick and
// Xlib.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace korvalent::gui_testing {

// Starts a real window manager (openbox) on the display and waits until it
// manages windows; nothing when it cannot be started.
std::optional<os::Child> start_window_manager();

// The id of the window that has the input focus, as the window manager says.
std::optional<std::string> active_window();

// The id of the mapped (visible) window titled exactly title that process
// owner or one of its descendants made (by the window's _NET_WM_PID), if
// any: by default this test program's own. A window of another test's copy
// of the app, or one a copy that has ended leaves for a moment, is not it.
std::optional<std::string> visible_window(const std::string& title, uint32_t owner = os::current_pid());
// The same for a title that matches a regular expression.
std::optional<std::string> visible_window_matching(const std::string& pattern, uint32_t owner = os::current_pid());

struct Geometry {
  int width = 0;
  int height = 0;
};
std::optional<Geometry> window_geometry(const std::string& window_id);

// The window's WM_CLASS: what a desktop groups it by, and matches with a
// launcher entry's StartupWMClass.
struct WindowClass {
  std::string instance;
  std::string name;
};
std::optional<WindowClass> window_class(const std::string& window_id);

// A text property of the window (type UTF8_STRING), such as the desktop entry
// it names; nothing when it has none.
std::optional<std::string> window_text(const std::string& window_id, const std::string& property);

// One image of the window's _NET_WM_ICON, pixels as 0xAARRGGBB by rows.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;
};
// Every image the window offers as its icon (none: an empty list).
std::vector<WindowIcon> window_icons(const std::string& window_id);

// xdotool with these arguments; true when it succeeded.
bool xdotool(const std::string& arguments);

// What a window manager sends when the title bar's close button is clicked.
void send_close_button(const std::string& window_id);

// Saves the window's picture as name.png in the build's artifacts folder.
std::optional<std::filesystem::path> screenshot(const std::string& window_id, const std::string& name);
// How many distinct colours the image holds (0 when it cannot be read).
int distinct_colours(const std::filesystem::path& image);

}  // namespace korvalent::gui_testing
