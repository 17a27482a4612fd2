#include "app/uninstall.h"

#include <chrono>
#include <iostream>
#include <system_error>
#include <thread>
#include <variant>

#include "app/desktop_entries.h"
#include "core/instance_lock.h"
#include "gateway/gateway_process.h"
#include "gateway/login_item.h"
#include "gateway/power.h"
#include "platform/os/fd.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "terminal/say.h"

namespace korvalent::app {
namespace {

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// What the link at path names, when it is one.
std::optional<std::filesystem::path> link_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::filesystem::path();
  return target;
}

// The data folder and all in it; remove_all takes links away without
// following them.
Status remove_data_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return fail(os::display(dir) + ": " + os::error_text(ec));
  return {};
}

// How often a copy asked to quit is looked at again.
constexpr std::chrono::milliseconds kQuitPoll{100};

// The app's lock in `dir`, once no copy holds it: a running copy is asked to
// quit over the session bus and waited for, its process included, as it may
// still write its files after letting the lock go. The reason when it cannot
// be asked or does not go within `wait`.
Result<os::ExclusiveFileLock> lock_out_running_copy(const core::AppHandle& app, const std::filesystem::path& dir,
                                                        std::chrono::milliseconds wait) {
  auto taken = core::take_desktop_shell_lock(dir);
  if (!taken) return fail(taken.error());
  if (auto* lock = std::get_if<os::ExclusiveFileLock>(&*taken)) return std::move(*lock);
  const uint32_t pid = std::get<core::AnotherInstanceRunning>(*taken).pid;
  const std::string running =
      "Korvalent is running" + (pid ? " (process " + std::to_string(pid) + ")" : std::string());
  const std::string quit_first = "; quit it from its menu-bar item and try again";
  if (auto asked = app->shell.quit_app_name(app->build.bundle_id); !asked)
    return fail(running + " and could not be asked to quit (" + asked.error() + ")" + quit_first);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    taken = core::take_desktop_shell_lock(dir);
    if (!taken) return fail(taken.error());
    auto* lock = std::get_if<os::ExclusiveFileLock>(&*taken);
    // A copy that has ended but not yet been reaped by its parent writes
    // nothing more: it has no command line left.
    if (lock && !(pid && os::command_line(pid))) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline) return fail(running + " and did not quit when asked" + quit_first);
    std::this_thread::sleep_for(kQuitPoll);
  }
}

}  // namespace

int uninstall(const core::AppHandle& app, const app::CommandLine& line, const UninstallTerminal& terminal) {
  int status = 0;
  auto failed = [&](const std::string& why) {
    terminal::say(terminal.err, why);
    status = 1;
  };

  // Resolved, not made: a computer without the data folder is left without one.
  const auto dir = app->shell.app_data_dir(app->build.bundle_id);
  const bool has_data = dir && present(*dir);
  // A copy that runs goes first, with or without --purge: left running, it
  // would turn on again what this turns off (a pairing that finishes writes
  // the entries, the login item and the gateway anew). The lock is held to
  // the end, so no copy starts meanwhile.
  std::optional<os::ExclusiveFileLock> lock;
  if (has_data) {
    auto taken = lock_out_running_copy(app, *dir, terminal.quit_wait);
    if (!taken) {
      failed("Removed nothing: " + taken.error());
      return status;
    }
    lock.emplace(std::move(*taken));
  }

  const auto login_item = gateway::gateway_login_item_file();
  const bool had_login_item = login_item && present(*login_item);
  bool turned_off = true;
  if (has_data) {
    const auto gateway = gateway::find_running_gateway(app);
    if (auto off = gateway::disconnect_agent_computer(app); !off) {
      failed("Could not turn this computer off: " + off.error());
      turned_off = false;
    }
    if (gateway && gateway->pid && !gateway::find_running_gateway(app))
      terminal::say(terminal.out, "Stopped the gateway (process " + std::to_string(*gateway->pid) + ")");
  } else if (auto removed = gateway::remove_gateway_supervision(); !removed) {
    // Without the data folder no gateway has a place to run from; only its
    // login item may be left.
    failed("Could not turn this computer off: " + removed.error());
  }
  if (had_login_item && !present(*login_item)) terminal::say(terminal.out, "Removed " + os::display(*login_item));

  if (!dir) {
    failed("Could not find Korvalent's data folder: Failed to resolve the app data directory: " + dir.error());
    return status;
  }
  if (auto removed = app::remove_desktop_entries(app->build.bundle_id, *dir); !removed)
    failed("Could not remove a desktop entry: " + removed.error());
  else
    for (const auto& path : *removed) terminal::say(terminal.out, "Removed " + os::display(path));

  if (!has_data) return status;
  if (!line.purge) {
    terminal::say(terminal.out, "Kept Korvalent's data in " + os::display(*dir) + " (--purge removes it)");
    return status;
  }
  // Removing the link would leave the data where it points, and whose that
  // place is cannot be told from here.
  if (auto target = link_target(*dir)) {
    failed("Kept " + os::display(*dir) + ": it is a link, and Korvalent's data is where it points (" +
           os::display(*target) + "); remove that yourself if you mean to");
    return status;
  }
  // The gateway may still be writing there, and would only make it again.
  if (!turned_off) {
    failed("Kept " + os::display(*dir) + ": the gateway could not be turned off");
    return status;
  }
  if (!line.yes) {
    auto answer = terminal.confirm ? terminal.confirm("Remove " + os::display(*dir) + " and everything in it?")
                                   : std::nullopt;
    if (!answer) {
      failed("Kept " + os::display(*dir) + ": no terminal to ask on (--yes removes it without asking)");
      return status;
    }
    if (!*answer) {
      terminal::say(terminal.out, "Kept " + os::display(*dir));
      return status;
    }
  }
  if (auto removed = remove_data_folder(*dir); !removed)
    failed("Could not remove Korvalent's data: " + removed.error());
  else
    terminal::say(terminal.out, "Removed " + os::display(*dir));
  return status;
}

std::optional<bool> confirm_on_terminal(const std::string& question) {
  if (!os::stdin_is_terminal()) return std::nullopt;
  std::fprintf(stdout, "%s [y/N] ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace korvalent::app
