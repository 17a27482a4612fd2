// A stand-in for the app around an update: it exchanges its own bundle folder
// with the one named by argv[1] (as an install does), then asks the shell to
// restart. Whatever runs next writes its name to $KORVALENT_RESTART_OUT.
#include <cstdlib>
#include <fstream>

#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "support/test_shell.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("KORVALENT_RESTART_OUT");
  if (argc < 2 || !out) return 2;
  if (std::getenv("KORVALENT_RESTART_PROBE_RAN")) {
    std::ofstream(out) << "the replaced executable ran again\n";
    return 4;
  }
  ::setenv("KORVALENT_RESTART_PROBE_RAN", "1", 1);
  // The shell exists from start-up on, long before an update.
  korvalent::testing::TestShell shell;
  shell.relaunch_for_real();
  shell.start(nullptr, nullptr);
  auto executable = korvalent::os::executable_path();
  if (!executable || !korvalent::os::exchange(argv[1], executable->parent_path())) return 3;
  shell.restart();
  shell.join();
  return 5;  // only reached when the restart did not start anything
}
