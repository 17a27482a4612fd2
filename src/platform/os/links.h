#pragma once
// Hands things to the system instead of showing them in the app: web
// addresses to the default browser, privacy panes to System Settings.
#include <string>

#include "platform/result.h"

namespace korvalent::os {

[[nodiscard]] Status open_external(const std::string& target);
[[nodiscard]] Status open_permission_settings(const std::string& permission);

}  // namespace korvalent::os
