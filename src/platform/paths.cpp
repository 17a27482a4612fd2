/*
 * Finds per-user data and config directories from the XDG variables with HOME fallbacks, and the
 * running program's location from /proc/self/exe; the executable and resource directories derive
 * from that path.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace korvalent::platform {

Result<std::filesystem::path> user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is ignored: XDG_DATA_HOME=data falls back to $HOME/.local/share.
  if (xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("neither XDG_DATA_HOME nor HOME is set");
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !std::filesystem::path(home).is_absolute()) return fail("HOME is not an absolute path");
  return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  // The link names the running binary; a failed read answers the error code's message.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

Result<std::filesystem::path> executable_dir() {
  return executable_path().map([](const std::filesystem::path& exe) { return exe.parent_path(); });
}

Result<std::filesystem::path> bundled_resource_dir() {
  // For /opt/app/bin/korvalent this answers /opt/app/bin/resources.
  return executable_dir().map([](const std::filesystem::path& dir) { return dir / "resources"; });
}

}  // namespace korvalent::platform
