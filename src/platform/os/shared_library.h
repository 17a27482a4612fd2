#pragma once
// Code the app opens while it runs: a shared library found by its full path.
#include <filesystem>

#include "platform/result.h"

namespace korvalent::os {

// Opens the library at path, by that path only (no search path or
// environment variable can put another library in its place), and finds
// symbol in it; the loader's own text when either fails. A library once
// opened stays open.
[[nodiscard]] Result<void*> library_symbol(const std::filesystem::path& path, const char* symbol);

}  // namespace korvalent::os
