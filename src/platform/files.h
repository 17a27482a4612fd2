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

// Swaps what the two paths name in one atomic step (both must exist, on one
// file system): at no instant is either name missing.
Status exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// The path as a user would read it: bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

// The text of an std::error_code as the operating system words it.
std::string error_text(const std::error_code& ec);

}  // namespace korvalent::files
