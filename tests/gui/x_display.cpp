/*
 * Lets GUI tests watch an X display from outside the app. Window lookups go through xdotool, which
 * finds windows by title and keeps only those whose recorded _NET_WM_PID descends from a given
 * process. Properties such as class, UTF-8 text and icons are read with Xlib, each call on a
 * connection it opens and closes itself. start_window_manager launches openbox and returns only
 * once it has announced itself on the root window. Screenshots and colour counts use ImageMagick's
 * import and identify, writing into the artifacts folder.
 */
#include "x_display.h"

#include <signal.h>

#include <sstream>

#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/polling.h"
#include "support/process_tree.h"

// Last: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace korvalent::gui_testing {

namespace {

// A failure to start or a non-zero exit both give nullopt, so callers treat any tool failure as no
// answer.
std::optional<std::string> captured(const std::string& program, std::vector<std::string> args) {
  os::Command command{program, std::move(args), {}, os::Stdio::Discard, os::Stdio::Capture,
                           os::Stdio::Capture};
  auto output = os::run(command);
  if (!output || !output->status.success()) return std::nullopt;
  return output->out;
}

// With no newline, find gives npos and substr(0, npos) keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Whether a window manager has announced itself on the root window.
bool window_manager_running(Display* display) {
  // A window manager sets this root property to one window id; one item of type WINDOW is taken as
  // proof it is up.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                  &format, &items, &left, &data) == Success &&
               items == 1;
  // Xlib allocates data for the caller, so it is freed here whether or not the check passed.
  if (data) XFree(data);
  return found;
}

// Hands the items of one property of the window to read, on a connection of
// its own, when the property has the given type and format (32-bit items
// arrive as longs); a window gone since it was listed has none.
template <class Read>
void read_property(const std::string& window_id, const char* name, const char* type, int format, long length,
                   Read read) {
  // Xlib's default answer to a window that no longer exists ends the program.
  static const auto ignore_errors = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  (void)ignore_errors;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const Atom wanted = XInternAtom(display, type, False);
  Atom actual = None;
  int actual_format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  // window_id is the decimal id xdotool prints, parsed with stoul; read runs only when the
  // property exists with exactly the requested type and format, so a missing or differently typed
  // property leaves the caller's result unset.
  if (XGetWindowProperty(display, std::stoul(window_id), XInternAtom(display, name, False), 0, length, False, wanted,
                         &actual, &actual_format, &items, &left, &data) == Success &&
      data && actual == wanted && actual_format == format)
    read(data, items);
  if (data) XFree(data);
  XCloseDisplay(display);
}

// The process that made the window, as its toolkit recorded it.
std::optional<uint32_t> window_pid(const std::string& window_id) {
  std::optional<uint32_t> pid;
  // Format 32 items arrive as longs, so one unsigned long is read even where long is 64 bits.
  read_property(window_id, "_NET_WM_PID", "CARDINAL", 32, 1, [&](const unsigned char* data, unsigned long items) {
    if (items == 1) pid = static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(data));
  });
  return pid;
}

}  // namespace

std::optional<os::Child> start_window_manager() {
  // One connection held until the window manager is up: an X server resets
  // when its last client leaves, and a window manager connecting during that
  // reset is turned away before it has started.
  Display* display = XOpenDisplay(nullptr);
  // Without a display nothing is spawned.
  if (!display) return std::nullopt;
  os::Command openbox{"openbox", {"--sm-disable"}};
  openbox.in = os::Stdio::Discard;
  openbox.out = os::Stdio::Discard;
  openbox.err = os::Stdio::Discard;
  auto child = os::spawn(openbox);
  // The wait keeps display open throughout and gives openbox up to 20 seconds to set the check
  // property.
  bool running = child && testing::eventually([display] { return window_manager_running(display); },
                                               std::chrono::seconds(20));
  XCloseDisplay(display);
  if (!child) return std::nullopt;
  // A window manager that never announced itself is terminated and reaped before giving up, so no
  // stray openbox outlives the call.
  if (!running) {
    ::kill(static_cast<pid_t>(child->id()), SIGTERM);
    (void)child->wait();
    return std::nullopt;
  }
  return std::move(*child);
}

std::optional<std::string> active_window() {
  // xdotool prints the id followed by a newline; an empty first line means no window is active.
  auto id = captured("xdotool", {"getactivewindow"});
  if (!id || first_line(*id).empty()) return std::nullopt;
  return first_line(*id);
}

std::optional<std::string> visible_window(const std::string& title, uint32_t owner) {
  // The ^ and $ anchors make the whole title match, so "Korvalent" does not match "Korvalent
  // renamed".
  return visible_window_matching("^" + title + "$", owner);
}

std::optional<std::string> visible_window_matching(const std::string& pattern, uint32_t owner) {
  // Several visible windows may share a title, so each id is checked in turn, and the first whose
  // recorded pid descends from owner wins; a window without _NET_WM_PID is skipped.
  auto ids = captured("xdotool", {"search", "--onlyvisible", "--name", pattern});
  if (!ids) return std::nullopt;
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    auto pid = window_pid(id);
    if (pid && testing::descends_from(*pid, owner)) return id;
  }
  return std::nullopt;
}

std::optional<Geometry> window_geometry(const std::string& window_id) {
  // --shell prints KEY=value lines; only WIDTH and HEIGHT are taken, and a key that is missing
  // leaves the Geometry default.
  auto text = captured("xdotool", {"getwindowgeometry", "--shell", window_id});
  if (!text) return std::nullopt;
  Geometry geometry;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // 6 and 7 are the lengths of "WIDTH=" and "HEIGHT=".
    if (line.starts_with("WIDTH=")) geometry.width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) geometry.height = std::stoi(line.substr(7));
  }
  return geometry;
}

bool xdotool(const std::string& arguments) {
  std::vector<std::string> args;
  std::istringstream words(arguments);
  // Arguments are split on whitespace, so none can contain a space; success means only that
  // xdotool exited with zero.
  for (std::string word; words >> word;) args.push_back(word);
  return captured("xdotool", args).has_value();
}

void send_close_button(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW is what a window manager sends for its close
  // button, so the app sees an ordinary close request.
  event.xclient.window = std::stoul(window_id);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  // Flushed before closing so the event has left this connection.
  XFlush(display);
  XCloseDisplay(display);
}

std::optional<WindowClass> window_class(const std::string& window_id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  XClassHint hint{};
  std::optional<WindowClass> found;
  if (XGetClassHint(display, std::stoul(window_id), &hint)) {
    // Either hint string may be null, and a null one becomes empty.
    found = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(display);
  return found;
}

std::optional<std::string> window_text(const std::string& window_id, const std::string& property) {
  std::optional<std::string> text;
  // The length counts 32-bit units, so up to 4096 bytes of text are read; with format 8, items is
  // the byte count.
  read_property(window_id, property.c_str(), "UTF8_STRING", 8, 1024,
                [&](const unsigned char* data, unsigned long items) {
                  text = std::string(reinterpret_cast<const char*>(data), items);
                });
  return text;
}

std::vector<WindowIcon> window_icons(const std::string& window_id) {
  std::vector<WindowIcon> icons;
  // Width, height, then its pixels, per image.
  read_property(window_id, "_NET_WM_ICON", "CARDINAL", 32, 1 << 22, [&](const unsigned char* data, unsigned long items) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // Each image takes two items plus width × height pixels; a 16 × 16 icon uses 2 + 256 items, so
    // the next one starts 258 items further on.
    for (unsigned long at = 0; at + 2 <= items;) {
      WindowIcon icon{static_cast<int>(values[at]), static_cast<int>(values[at + 1]), {}};
      const unsigned long pixels = static_cast<unsigned long>(icon.width) * icon.height;
      // A zero-sized image, or one claiming more pixels than remain, ends the walk and keeps the
      // images already read.
      if (pixels == 0 || at + 2 + pixels > items) break;
      for (unsigned long i = 0; i < pixels; ++i) icon.argb.push_back(static_cast<uint32_t>(values[at + 2 + i]));
      icons.push_back(std::move(icon));
      at += 2 + pixels;
    }
  });
  return icons;
}

std::optional<std::filesystem::path> screenshot(const std::string& window_id, const std::string& name) {
  std::filesystem::path folder = testing::artifacts_dir();
  std::filesystem::create_directories(folder);
  auto path = folder / (name + ".png");
  // import -window grabs just that window into the PNG; if it fails, no path is returned.
  if (!captured("import", {"-window", window_id, path.string()})) return std::nullopt;
  return path;
}

int distinct_colours(const std::filesystem::path& image) {
  // identify's %k format prints the number of unique colours; an image it cannot read counts as 0.
  auto count = captured("identify", {"-format", "%k", image.string()});
  return count ? std::stoi(*count) : 0;
}

}  // namespace korvalent::gui_testing
