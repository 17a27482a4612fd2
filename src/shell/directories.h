#pragma once
// Where the app keeps its files. Both directories are created on every call
// and never cached, so one removed while the app runs comes back.
#include <filesystem>

#include "platform/result.h"
#include "shell/app.h"

namespace korvalent::shell {

[[nodiscard]] Result<std::filesystem::path> app_state_dir(const AppHandle& app);
[[nodiscard]] Result<std::filesystem::path> gateway_state_dir(const AppHandle& app);

}  // namespace korvalent::shell
