#pragma once
// Per-user and per-install places on Linux, read fresh from the environment at
// every call (tests and users may change HOME or XDG_DATA_HOME).
#include <filesystem>

#include "platform/result.h"

namespace korvalent::os {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; HOME
// must be absolute too, so nothing aims at the working directory.
[[nodiscard]] Result<std::filesystem::path> user_data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; HOME
// must be absolute too.
[[nodiscard]] Result<std::filesystem::path> user_config_dir();

// This program's executable, as the operating system names it now.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// The folder holding this program's executable.
[[nodiscard]] Result<std::filesystem::path> executable_dir();

// The app's resource folder: "resources" beside the executable.
[[nodiscard]] Result<std::filesystem::path> bundled_resource_dir();

}  // namespace korvalent::os
