/*
 * Wraps getenv. env copies a non-empty value into a string, and env_path builds on env and also
 * drops any value that is not an absolute path.
 */
#include "platform/os/environment.h"

#include <cstdlib>

namespace korvalent::os {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty value is treated as unset.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
  auto value = env(name);
  if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace korvalent::os
