#include "support/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "browser_pairing/pair_state.h"
#include "gateway/sidecar_state.h"
#include "menubar/tray_state.h"
#include "platform/os/files.h"

namespace korvalent::testing {

// The previous value is saved before the variable is changed, so the destructor can put it back.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// A variable that did not exist before is removed again instead of being left set to an empty
// value.
ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvalent-test-XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in the writable buffer in place and returns it.
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The owner's rights are added back to the top folder first, so a test that took them away does
  // not stop the removal; errors are ignored so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

TestEnvironment::TestEnvironment() {
  std::filesystem::create_directories(bin());
  home_.emplace("HOME", dir_.path().string());
  xdg_.emplace("XDG_DATA_HOME", (dir_.path() / ".local" / "share").string());
  xdg_config_.emplace("XDG_CONFIG_HOME", (dir_.path() / ".config").string());
  const char* path = std::getenv("PATH");
  // The fake bin folder goes first, so its scripts shadow the real commands; when PATH is unset, a
  // minimal system path follows it.
  path_.emplace("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
  // Parallel test processes must not see each other as a running copy of
  // the app, and nothing here may reach the desktop.
  fake_command("ps", "exit 0");
  fake_command("osascript", "exit 0");
  // This systemctl fails with the message given when no user bus is reachable.
  fake_command("systemctl", "echo 'Failed to connect to bus: No medium found' >&2; exit 1");
}

std::filesystem::path TestEnvironment::app_dir() const {
  return dir_.path() / ".local" / "share" / "com.korvalent.desktop";
}

void TestEnvironment::fake_command(const std::string& name, const std::string& script_body) {
  // The script is written first and then marked executable, since the mode cannot be set on a file
  // that does not exist yet.
  auto path = bin() / name;
  (void)os::write_file(path, "#!/bin/sh\n" + script_body + "\n");
  ::chmod(path.c_str(), 0755);
}

std::filesystem::path TestEnvironment::recording_command(const std::string& name, const std::string& script_body) {
  auto log = dir_.path() / (name + ".log");
  // Each call appends its arguments, joined by spaces through `$*`, as one line to a log kept in
  // the home folder outside bin, then runs the given body.
  fake_command(name, "echo \"$*\" >> '" + log.string() + "'\n" + script_body);
  return log;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream's buffer throws when a read fails, as one under /proc/<pid>/
  // does once that process has ended after the open: such a file reads as
  // missing, not as the end of the test program.
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

std::string written_to(std::FILE* file) {
  // The file position is at the end after writing, so it is rewound before reading; the file is
  // closed afterwards, so the caller must not use it again.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // The directory iterator gives no fixed order, so the names are sorted to make them comparable.
  std::sort(names.begin(), names.end());
  return names;
}

bool ended_unreaped(uint32_t pid) {
  // The state follows the command name, which may itself hold ") ".
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // Searching from the end for `) ` finds the close of the name: in "7 (a) b) Z 1" it is the one
  // before Z; a missing or empty stat file gives npos and so false.
  auto end_of_name = stat.rfind(") ");
  return end_of_name != std::string::npos && stat.compare(end_of_name + 2, 1, "Z") == 0;
}

core::AppHandle make_app(platform::Shell& shell) {
  auto build = core::make_build_context();
  // A failed build context becomes an exception carrying its error text.
  if (!build) throw std::runtime_error(build.error());
  return std::make_shared<core::AppContext>(shell, std::move(*build));
}

void register_managed_states(const core::AppHandle& app) {
  app->sidecar.manage(std::make_shared<gateway::SidecarState>());
  app->tray.manage(std::make_shared<menubar::TrayState>());
  app->pairing.manage(std::make_shared<browser_pairing::BrowserPairState>());
}

desktop_update::UpdateContext& update_context(const core::AppHandle& app) {
  // `manage` is called on each call, and the reference is to whatever `get` then returns.
  app->update.manage(std::make_shared<desktop_update::UpdateContext>());
  return *app->update.get();
}

// Only an effective user id of 0 can switch to another user.
bool can_act_as_other_user() { return ::geteuid() == 0; }

}  // namespace korvalent::testing
