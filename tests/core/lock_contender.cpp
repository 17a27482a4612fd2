// A copy of the app as far as the single-instance lock goes: it takes the
// lock under the HOME and XDG_DATA_HOME it was given and prints "runs" or
// "leaves". One that runs holds the lock for the given number of
// milliseconds. With a go-file it first waits for that file, so that several
// copies decide at the same instant.
//   lock_contender <hold-ms> [go-file]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/instance_lock.h"
#include "support/environment.h"
#include "support/test_shell.h"

int main(int argc, char** argv) {
  using namespace korvalent;
  if (argc < 2) return 2;
  const auto hold = std::chrono::milliseconds(std::stol(argv[1]));
  if (argc > 2) {
    while (!std::filesystem::exists(argv[2])) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  testing::TestShell shell;
  shell.start(nullptr, nullptr);
  auto app = testing::make_app(shell);
  auto outcome = acquire_desktop_shell_lock(app);
  if (!outcome) {
    std::printf("error %s\n", outcome.error().c_str());
    return 1;
  }
  const bool runs = std::holds_alternative<std::filesystem::path>(*outcome);
  std::printf("%s\n", runs ? "runs" : "leaves");
  std::fflush(stdout);
  if (runs) std::this_thread::sleep_for(hold);
  shell.exit(0);
  shell.join();
  return 0;
}
