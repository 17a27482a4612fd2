#pragma once
// One copy of the app per user: a copy of this user's that started earlier in
// the process list, or an operating-system lock (flock) on desktop-shell.pid
// held by another copy, sends this one away. The winner holds that lock for
// its whole life, so of two copies started at the same instant exactly one
// stays; while the lock is free, the process id the file records is only a
// leftover of a copy that ended, and is replaced.
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "core/app.h"
#include "platform/os/files.h"
#include "platform/result.h"

namespace korvalent::core {

struct DesktopShellLockState {
  std::optional<std::filesystem::path> lock_path;
  std::optional<std::filesystem::path> metadata_path;
  bool exiting = false;  // another copy runs; this one leaves at once
};

// The other copy was found (and brought to the front).
struct AnotherInstanceRunning {
  uint32_t pid = 0;
};

// The lock file's path when this copy now owns the lock.
using LockOutcome = std::variant<std::filesystem::path, AnotherInstanceRunning>;

[[nodiscard]] Result<LockOutcome> acquire_desktop_shell_lock(const AppHandle& app);
void release_desktop_shell_lock(const std::filesystem::path& lock_path);
// The lock in the data folder `dir` (which must exist), taken without
// starting this copy: a tool holds it so that no copy starts meanwhile. The
// copy that holds it instead (its pid 0 when the file names none).
using LockOrHolder = std::variant<os::ExclusiveFileLock, AnotherInstanceRunning>;
[[nodiscard]] Result<LockOrHolder> take_desktop_shell_lock(const std::filesystem::path& dir);
[[nodiscard]] Result<std::filesystem::path> write_desktop_start_metadata(const AppHandle& app);
// Whether start.meta.json's content records process pid as the copy that
// wrote it.
bool start_metadata_names(std::string_view content, uint32_t pid);
void release_desktop_start_metadata(const std::filesystem::path& metadata_path);
// Brings the copy with this process id to the front: AppleScript on macOS,
// the app's name on the session bus elsewhere. Failures are ignored.
void focus_existing_desktop_process(const AppHandle& app, uint32_t pid);

}  // namespace korvalent::core
