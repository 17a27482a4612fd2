// The GUI tests' own main: GTK must run on the process's main thread, which
// is where GoogleTest runs each test; every test runs its shell's loop there.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "x_display.h"

int main(int argc, char** argv) {
  // xdotool, Xlib and the screenshots speak X11; keep GTK off Wayland.
  setenv("GDK_BACKEND", "x11", 1);
  ::testing::InitGoogleTest(&argc, argv);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "korvalent_gui_tests needs an X display: run it through ctest, or under xvfb-run -a.\n");
    return 1;
  }
  // Windows behave as on a user's desktop only under a window manager: it
  // maximizes, focuses and raises them, each a moment after the request.
  auto window_manager = korvalent::gui_testing::start_window_manager();
  if (!window_manager) {
    std::fprintf(stderr, "korvalent_gui_tests could not start its window manager (openbox).\n");
    return 1;
  }
  int status = RUN_ALL_TESTS();
  ::kill(static_cast<pid_t>(window_manager->id()), SIGTERM);
  (void)window_manager->wait();
  return status;
}
