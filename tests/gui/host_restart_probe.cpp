// A stand-in for the app around the restart after an update, on the real
// window shell: it shows a window, so that its window host runs, puts the
// host in the state argv[1] names, and restarts in place. What runs next is
// this program again, in the same process: it writes the processes it finds
// as its children to $KORVALENT_RESTART_OUT, where a host from before the
// restart would show, running or ended and never reaped.
//   answering     the host as it runs
//   stuck         the host stopped, as one whose loop hangs
//   let-go-stuck  stopped, and then let go, its windows hidden past the idle time
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/gtk/app/gtk_shell.h"
#include "platform/os/thread.h"
#include "support/environment.h"
#include "support/polling.h"
#include "window_host_process.h"

using namespace korvalent;
using namespace korvalent::gui_testing;

namespace {

uint32_t self() { return static_cast<uint32_t>(::getpid()); }

void append(const char* path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

std::set<std::string> own_sockets() {
  std::set<std::string> found;
  for (const auto& [fd, target] : descriptors_of(self()).value_or(std::map<int, std::string>{}))
    if (target.rfind("socket:[", 0) == 0) found.insert(target);
  return found;
}

// "<pid> <state>" for each child, as /proc/<pid>/stat gives the state (Z for
// a zombie, T when stopped).
std::string children_with_states() {
  std::string text;
  for (uint32_t child : children_of(self())) {
    auto stat = testing::slurp("/proc/" + std::to_string(child) + "/stat");
    auto state = stat.rfind(") ");
    text += " " + std::to_string(child) + (state == std::string::npos ? "" : " " + stat.substr(state + 2, 1));
  }
  return text;
}

bool prepare(platform::Shell& shell, const std::string& state, const char* out) {
  const auto before = own_sockets();
  if (!shell.create_window(
          {.label = "main", .page = "index.html", .title = "Korvalent restart probe", .visible = true}))
    return false;
  std::optional<uint32_t> host;
  // Its web process runs: the host is ready and shows the page.
  if (!testing::eventually([&] {
        host = window_host_of(self());
        return host && !descendants_of(*host).empty();
      }))
    return false;
  append(out, "before: host " + std::to_string(*host));
  if (state == "answering") return true;
  if (::kill(static_cast<pid_t>(*host), SIGSTOP) != 0) return false;
  if (state == "stuck") return true;
  // Let go, the app closes its end of the channel, one of the sockets opened
  // since the window was asked for: the toolkit may have opened a connection
  // of its own meanwhile, which stays.
  std::set<std::string> opened;
  for (const auto& socket : own_sockets())
    if (!before.contains(socket)) opened.insert(socket);
  if (opened.empty() || !shell.hide("main")) return false;
  return testing::eventually([&] {
    const auto now = own_sockets();
    return std::any_of(opened.begin(), opened.end(), [&](const std::string& s) { return !now.contains(s); });
  });
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("KORVALENT_RESTART_OUT");
  if (argc < 2 || !out) return 2;
  if (std::getenv("KORVALENT_RESTART_PROBE_RAN")) {
    append(out, "after:" + children_with_states());
    return 0;
  }
  ::setenv("KORVALENT_RESTART_PROBE_RAN", "1", 1);
  const std::string state = argv[1];
  if (state == "let-go-stuck") ::setenv("KORVALENT_WINDOW_HOST_IDLE_SECONDS", "1", 1);
  auto made = platform::make_gtk_shell(
      {.app_id = "com.korvalent.desktop.restart-probe",
       .assets = {{"index.html", "<!doctype html><title>Korvalent restart probe</title>"}}});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 3;
  }
  platform::Shell& shell = **made;
  return shell.run(nullptr, [&](platform::RunEvent event) {
    if (event != platform::RunEvent::Ready) return;
    os::spawn_detached([&] {
      if (prepare(shell, state, out)) {
        shell.restart();
        return;
      }
      std::fprintf(stderr, "korvalent_host_restart_probe: the host never got to the state \"%s\"\n", state.c_str());
      shell.exit(4);
    });
  });
}
