#pragma once
// Whole-file reads and writes. Error texts are the operating system's own
// ("No such file or directory"), for callers to wrap in their sentence.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvalent::files {

Result<std::string> read_file(const std::filesystem::path& path);

// Truncates and writes in place.
Status write_file(const std::filesystem::path& path, std::string_view content);

// Writes beside the target and renames it into place, so a reader (or a crash
// in the middle) never leaves a truncated file behind.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// The path as a user would read it.
std::string display(const std::filesystem::path& path);

// The text of an std::error_code as the operating system words it.
std::string error_text(const std::error_code& ec);

}  // namespace korvalent::files
