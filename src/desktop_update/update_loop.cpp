#include "desktop_update/update_loop.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/build_settings.h"
#include "desktop_update/release_target.h"
#include "desktop_update/site.h"
#include "desktop_update/staging.h"
#include "desktop_update/tray_update.h"
#include "desktop_update/update_context.h"
#include "desktop_update/update_run.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"

namespace korvalent::desktop_update {

const std::chrono::milliseconds kFirstUpdateDelay = std::chrono::seconds(core::build_settings::kUpdateFirstCheckSeconds);
const std::chrono::milliseconds kUpdateInterval = std::chrono::seconds(core::build_settings::kUpdateIntervalSeconds);
namespace {

// The run's outcome on standard error, for the outcomes someone should hear
// about.
void log_outcome(const DesktopAppUpdateState& update) {
  if (auto line = update_trouble_line(update)) std::fprintf(stderr, "%s\n", line->c_str());
}

// What updates cut off by a crash or a power loss left beside the bundle.
std::vector<std::filesystem::path> find_leftovers(const core::AppHandle& app) {
  auto executable = os::executable_path();
  if (!executable) return {};
  auto bundle = desktop_update::find_bundle(*executable);
  if (!bundle || !bundle->has_parent_path()) return {};
  return desktop_update::find_leftover_staging(
      bundle->parent_path(), desktop_update::release_target(app->build.main_executable_name).bundle_name);
}

}  // namespace

void start_desktop_update_loop(const core::AppHandle& app, std::chrono::milliseconds first_delay,
                               std::chrono::milliseconds interval) {
  // Listed here, before the loop's thread starts and before a page can ask
  // for an install, so no run's own staging folder is taken for a leftover: a
  // run's folder gets a fresh name, never one still listed. Removed on that
  // thread, as an old bundle and a large download take a while to delete.
  auto leftovers = find_leftovers(app);
  auto context = app->update.get();
  auto remove = context ? context->remove_leftovers : remove_staging_folders;
  // Held weakly while asleep: a loop that outlived the context (and the
  // window shell it belongs to) ends instead of reaching into them.
  os::spawn_detached([weak = std::weak_ptr<core::AppContext>(app), leftovers = std::move(leftovers),
                            remove = std::move(remove), first_delay, interval] {
    if (!leftovers.empty()) remove(leftovers);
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

}  // namespace korvalent::desktop_update
