#pragma once
// The process environment, read in one place with one rule for a value.
#include <filesystem>
#include <optional>
#include <string>

namespace korvalent::os {

// The variable's value; absent when it is unset or empty.
std::optional<std::string> env(const char* name);

// The variable's value as a folder or file to use: absent when it is unset,
// empty, or relative (a relative value would aim at the working directory).
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace korvalent::os
