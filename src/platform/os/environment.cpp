#include "platform/os/environment.h"

#include <cstdlib>

namespace korvalent::os {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace korvalent::os
