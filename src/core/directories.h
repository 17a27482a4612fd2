#pragma once
// Where the app keeps its files. Both directories are created on every call
// and never cached, so one removed while the app runs comes back.
#include <filesystem>

#include "core/app.h"
#include "platform/result.h"

namespace korvalent::core {

[[nodiscard]] Result<std::filesystem::path> app_state_dir(const AppHandle& app);
[[nodiscard]] Result<std::filesystem::path> gateway_state_dir(const AppHandle& app);

}  // namespace korvalent::core
