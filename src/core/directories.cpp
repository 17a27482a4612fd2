/*
 * Resolves the app's data directory from the shell by bundle id and creates it, and the gateway
 * folder inside it, with private permissions on each call. Any failure becomes a message naming
 * the directory and its path.
 */
#include "core/directories.h"

#include "platform/os/files.h"

namespace korvalent::core {
namespace {

Result<std::filesystem::path> create_dir(const std::filesystem::path& dir, const std::string& what) {
  // Private: the workspace, its label and the API address are this user's.
  if (auto created = os::create_private_directories(dir); !created)
    return fail("Failed to create " + what + " at " + os::display(dir) + ": " + created.error());
  return dir;
}

}  // namespace

Result<std::filesystem::path> app_state_dir(const AppHandle& app) {
  auto dir = app->shell.app_data_dir(app->build.bundle_id);
  if (!dir) return fail("Failed to resolve the app data directory: " + dir.error());
  return create_dir(*dir, "app data directory");
}

Result<std::filesystem::path> gateway_state_dir(const AppHandle& app) {
  auto base = app_state_dir(app);
  // The parent is created first, so a failure there stops here with its own message.
  if (!base) return base;
  return create_dir(*base / "gateway", "gateway state directory");
}

}  // namespace korvalent::core
