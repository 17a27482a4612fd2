// The GUI tests' own main: GTK must run on the process's main thread, which
// is where GoogleTest runs each test; every test runs its shell's loop there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // xdotool, Xlib and the screenshots speak X11; keep GTK off Wayland.
  setenv("GDK_BACKEND", "x11", 1);
  ::testing::InitGoogleTest(&argc, argv);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "korvalent_gui_tests needs an X display: run it through ctest, or under xvfb-run -a.\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
