#include "platform/os/paths.h"

#include <string>
#include <system_error>

#include "platform/os/environment.h"

namespace korvalent::os {
namespace {

// $variable when it holds an absolute path, else `under_home` in HOME. A
// relative value is ignored, as the XDG base-directory rules say; a relative
// HOME is refused, so nothing aims at the working directory.
Result<std::filesystem::path> xdg_base_dir(const char* variable, const std::filesystem::path& under_home) {
  if (auto xdg = env_path(variable)) return *xdg;
  auto home = env("HOME");
  if (!home) return fail(std::string("neither ") + variable + " nor HOME is set");
  if (!std::filesystem::path(*home).is_absolute()) return fail("HOME is not an absolute path");
  return std::filesystem::path(*home) / under_home;
}

}  // namespace

Result<std::filesystem::path> user_data_dir() { return xdg_base_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> user_config_dir() { return xdg_base_dir("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe;
}

Result<std::filesystem::path> executable_dir() {
  return executable_path().map([](const std::filesystem::path& exe) { return exe.parent_path(); });
}

Result<std::filesystem::path> bundled_resource_dir() {
  return executable_dir().map([](const std::filesystem::path& dir) { return dir / "resources"; });
}

}  // namespace korvalent::os
