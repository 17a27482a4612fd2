#pragma once
// What the app keeps for updating itself, registered at start-up like the
// other managed states.
#include <filesystem>
#include <functional>
#include <vector>

#include "desktop_update/service.h"
#include "desktop_update/staging.h"
#include "desktop_update/update_state.h"
#include "platform/shared_run.h"

namespace korvalent::desktop_update {

struct UpdateContext {
  // The real service in the app; empty where there is none.
  UpdateServiceFactory service;
  // Told how each run's download goes; none in the app, whose runs are quiet.
  std::function<void(const DownloadProgress&)> on_download_progress;
  // The apply run in progress, which the loop and the page share.
  SharedRun<DesktopAppUpdateState> run;
  // Removes the staging folders an interrupted update left, on the update
  // loop's thread; tests hold it to see the start go on meanwhile.
  std::function<void(const std::vector<std::filesystem::path>&)> remove_leftovers = remove_staging_folders;
};

}  // namespace korvalent::desktop_update
