/*
 * Deletes the folders macOS keeps for restoring this app's windows, at the plain and the sandbox
 * container location under HOME. Without a usable HOME it succeeds doing nothing; a folder that
 * does not exist is skipped, and the first removal error stops the loop and is reported with that
 * folder's path.
 */
#include "window/saved_state.h"

#include <cstdlib>
#include <filesystem>

#include "core/build_settings.h"
#include "platform/os/environment.h"
#include "platform/os/files.h"

namespace korvalent::window {

Status clear_macos_saved_window_state() {
  // A relative HOME would aim the removal at the working directory.
  auto home = os::env_path("HOME");
  if (!home) return {};
  const std::string saved = std::string(core::build_settings::kBundleId) + ".savedState";
  const std::filesystem::path& root = *home;
  for (const auto& folder : {root / "Library" / "Saved Application State" / saved,
                             root / "Library" / "Containers" / core::build_settings::kBundleId / "Data" / "Library" /
                                 "Saved Application State" / saved}) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) continue;
    std::filesystem::remove_all(folder, ec);
    if (ec)
      return fail("Failed to clear macOS saved window state at " + os::display(folder) + ": " +
                  os::error_text(ec));
  }
  return {};
}

}  // namespace korvalent::window
