#include "core/instance_lock.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "core/directories.h"
#include "core/machine_name.h"
#include "core/pid.h"
#include "core/utc_timestamp.h"
#include "platform/json.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::core {
namespace {

// The lock this copy holds for its whole life. The operating system drops it
// when the process ends, so a crashed copy never blocks the next one.
struct HeldLock {
  std::mutex mutex;
  std::optional<os::ExclusiveFileLock> lock;
};

HeldLock& held_lock() {
  static HeldLock held;
  return held;
}

constexpr const char* kLockFileName = "desktop-shell.pid";

uint32_t own_pid() { return os::current_pid(); }

// Whether a process in the list counts as another copy: only this user's,
// and only one that started before this one. A copy started later sees this
// one and leaves; two started in the same clock tick both pass, and the
// lock file's operating-system lock decides between them.
bool counts_as_other_copy(uint32_t pid) {
  if (os::owner(pid) != os::current_user()) return false;
  auto theirs = os::start_time(pid);
  auto ours = os::start_time(own_pid());
  return !theirs || !ours || *theirs < *ours;
}

// Whether the process runs a program of this file name. The process list's
// first word of a command line is cut at a space in the program's path; the
// program itself is not.
bool runs_program_named(uint32_t pid, const std::string& name) {
  auto program = os::executable(pid);
  return program && !name.empty() && program->filename() == name;
}

// Another copy of this program in the process list, if any.
std::optional<uint32_t> find_other_copy(const std::string& main_executable_name) {
  auto exe = os::executable(own_pid());
  if (!exe) return std::nullopt;
  std::string exe_text = text::decode_lossy(exe->string());
  std::string exe_name = exe->filename().string();
  if (!text::is_valid_utf8(exe_name)) exe_name = main_executable_name;

  os::Command ps{os::system_command(os::SystemCommand::Ps), {"-ax", "-o", "pid=", "-o", "command="}};
  ps.out = os::Stdio::Capture;
  ps.err = os::Stdio::Discard;
  auto listing = os::run_system_command(ps);
  if (!listing || !text::is_valid_utf8(listing->out)) return std::nullopt;

  std::istringstream lines(listing->out);
  std::string raw;
  while (std::getline(lines, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::istringstream words{std::string(text::trim(raw))};
    std::string pid_word, command_word;
    if (!(words >> pid_word >> command_word)) continue;
    auto pid = parse_pid(pid_word);
    if (!pid || *pid == 0 || *pid == own_pid()) continue;
    std::string name = std::filesystem::path(command_word).filename().string();
    const bool named_so = command_word == exe_text || (!exe_name.empty() && name == exe_name) ||
                          runs_program_named(*pid, exe_name);
    if (named_so && counts_as_other_copy(*pid)) return pid;
  }
  return std::nullopt;
}

// The process a held lock's file names; 0 when it names none.
uint32_t recorded_holder(const std::filesystem::path& lock_path) {
  auto holder = parse_pid(os::read_file(lock_path).value_or(""));
  return holder && os::valid_pid(*holder) ? *holder : 0;
}

}  // namespace

Result<LockOutcome> acquire_desktop_shell_lock(const AppHandle& app) {
  auto dir = app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto lock_path = *dir / kLockFileName;

  if (auto other = find_other_copy(app->build.main_executable_name)) {
    focus_existing_desktop_process(app, *other);
    return AnotherInstanceRunning{*other};
  }

  std::lock_guard guard(held_lock().mutex);
  auto& held = held_lock().lock;
  if (!held || held->path() != lock_path) {
    held.reset();
    auto taken = os::ExclusiveFileLock::try_acquire(lock_path);
    if (!taken) return fail("Failed to write desktop shell lock at " + os::display(lock_path) + ": " + taken.error());
    if (!*taken) {
      // Held: a copy runs (or is about to, having won a tie).
      const uint32_t holder = recorded_holder(lock_path);
      if (holder) focus_existing_desktop_process(app, holder);
      return AnotherInstanceRunning{holder};
    }
    held = std::move(*taken);
  }

  // The lock is ours, so no copy runs: a process id still recorded is a
  // crashed copy's, even when that number now names some other live process.
  if (auto written = held->replace_content(std::to_string(own_pid())); !written) {
    held.reset();
    return fail("Failed to write desktop shell lock at " + os::display(lock_path) + ": " + written.error());
  }
  return lock_path;
}

Result<LockOrHolder> take_desktop_shell_lock(const std::filesystem::path& dir) {
  const auto lock_path = dir / kLockFileName;
  auto taken = os::ExclusiveFileLock::try_acquire(lock_path);
  if (!taken) return fail("Failed to take the desktop shell lock at " + os::display(lock_path) + ": " + taken.error());
  if (*taken) return LockOrHolder(std::move(**taken));
  return LockOrHolder(AnotherInstanceRunning{recorded_holder(lock_path)});
}

void focus_existing_desktop_process(const AppHandle& app, uint32_t pid) {
  std::string osascript = os::system_command(os::SystemCommand::Osascript);
  if (osascript.empty()) {
    // Without AppleScript the running copy is asked through the name it owns
    // on the session bus. Failing that it simply stays where it is.
    (void)app->shell.activate_app_name(app->build.bundle_id);
    return;
  }
  std::string script = "tell application \"System Events\" to set frontmost of (first process whose unix id is " +
                       std::to_string(pid) + ") to true";
  // macOS may refuse (automation not allowed); the other copy then stays put.
  (void)os::run_system_command({osascript, {"-e", script}});
}

void release_desktop_shell_lock(const std::filesystem::path& lock_path) {
  std::string content = os::read_file(lock_path).value_or("");
  if (text::trim(content) == std::to_string(own_pid())) {
    std::error_code ignored;
    std::filesystem::remove(lock_path, ignored);
  }
  std::lock_guard guard(held_lock().mutex);
  if (held_lock().lock && held_lock().lock->path() == lock_path) held_lock().lock.reset();
}

Result<std::filesystem::path> write_desktop_start_metadata(const AppHandle& app) {
  auto dir = app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto path = *dir / "start.meta.json";
  auto json_string = [](const std::string& value) {
    return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::string content = "{\n  \"starter_pid\": " + std::to_string(own_pid()) + ",\n  \"started_at\": " +
                        json_string(current_utc_timestamp()) + ",\n  \"lock_owner\": " + json_string(user_at_host()) + "\n}\n";
  // Replaced whole by a rename: a link planted at the name is replaced,
  // never written through.
  if (auto written = os::write_file_atomic(path, content); !written)
    return fail("Failed to write desktop start metadata at " + os::display(path) + ": " + written.error());
  return path;
}

bool start_metadata_names(std::string_view content, uint32_t pid) {
  std::string key = "\"starter_pid\": " + std::to_string(pid);
  // The id must end there: process 12 must not take the file of process 123.
  // Every place the key appears counts, not only the first.
  for (size_t at = content.find(key); at != std::string_view::npos; at = content.find(key, at + 1)) {
    size_t after = at + key.size();
    if (after >= content.size() || !std::isdigit(static_cast<unsigned char>(content[after]))) return true;
  }
  return false;
}

void release_desktop_start_metadata(const std::filesystem::path& metadata_path) {
  if (!start_metadata_names(os::read_file(metadata_path).value_or(""), own_pid())) return;
  std::error_code ignored;
  std::filesystem::remove(metadata_path, ignored);
}

}  // namespace korvalent::core
