#pragma once
// A private HOME (and XDG_DATA_HOME under it) for one test, fake system
// commands first on PATH, and an app context on the test shell.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "desktop_update/update_context.h"
#include "support/test_shell.h"

namespace korvalent::testing {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// HOME, XDG_DATA_HOME and XDG_CONFIG_HOME in a fresh folder; a bin folder
// first on PATH where fake commands go (a systemctl there answers as where no
// user service manager runs).
class TestEnvironment {
 public:
  TestEnvironment();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // The per-user app data directory the shell gives for the bundle id.
  std::filesystem::path app_dir() const;

  // Writes an executable shell script named `name` into the bin folder.
  void fake_command(const std::string& name, const std::string& script_body);
  // A fake command that appends its arguments (one line per call) to a log
  // and then runs script_body; the log's path is returned.
  std::filesystem::path recording_command(const std::string& name, const std::string& script_body = "exit 0");

 private:
  TempDir dir_;
  std::optional<ScopedEnv> home_, xdg_, xdg_config_, path_;
};

// True once the child process has ended and waits, unreaped, for its parent
// (a zombie).
bool ended_unreaped(uint32_t pid);

// Reads a whole file, or "" when it is missing or a read fails.
std::string slurp(const std::filesystem::path& path);

// What was written to a temporary file (std::tmpfile) standing for a
// terminal; the file is closed.
std::string written_to(std::FILE* file);

// The names in a folder, sorted; to see what was left beside a bundle.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Tests that act as another local user change their user id, which takes
// root; elsewhere they are skipped with this reason.
bool can_act_as_other_user();
inline constexpr const char* kNeedsRootToActAsOtherUser = "acting as another local user needs root";

// The build's own context (identity, assets) for tests.
core::AppHandle make_app(platform::Shell& shell);

// Registers the managed states set-up registers, with their initial values.
void register_managed_states(const core::AppHandle& app);

// The app's update context, registered on first use, for a test to give it a
// service of its own.
desktop_update::UpdateContext& update_context(const core::AppHandle& app);

}  // namespace korvalent::testing
