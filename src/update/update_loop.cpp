#include "update/update_loop.h"

#include <cstdio>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "update/tray_update.h"
#include "update/update_run.h"

namespace korvalent {
namespace {

// The run's outcome on standard error, for the two outcomes someone should
// hear about.
void log_outcome(const DesktopAppUpdateState& update) {
  const std::string detail = update.detail.value_or("");
  if (update.state == UpdateRunState::CannotUpdate)
    std::fprintf(stderr, "Korvalent cannot update itself (%s): %s\n", update.site_code.c_str(), detail.c_str());
  else if (update.state == UpdateRunState::Failed)
    std::fprintf(stderr, "Korvalent update did not complete: %s\n", detail.c_str());
}

}  // namespace

void start_desktop_update_loop(const AppHandle& app, std::chrono::milliseconds first_delay,
                               std::chrono::milliseconds interval) {
  // Held weakly while asleep: a loop that outlived the context (and the
  // window shell it belongs to) ends instead of reaching into them.
  spawn_detached([weak = std::weak_ptr<AppContext>(app), first_delay, interval] {
    std::this_thread::sleep_for(first_delay);
    for (;;) {
      {
        auto current = weak.lock();
        if (!current) return;
        DesktopAppUpdateState update = desktop_update_apply(current);
        // The app is restarting; the menu-bar line stays as it was.
        if (update.state == UpdateRunState::Updating) return;
        log_outcome(update);
        refresh_tray_update_state(current, update);
      }
      std::this_thread::sleep_for(interval);
    }
  });
}

}  // namespace korvalent
