/*
 * Takes the per-user desktop shell lock for a terminal command that changes this computer. When
 * another copy holds it, the command is refused, naming that process when its pid is known.
 * Otherwise this process's pid is written into the lock file and the lock is returned, to be held
 * for the command's run.
 */
#include "terminal/change_lock.h"

#include <string>
#include <variant>

#include "core/directories.h"
#include "core/instance_lock.h"
#include "platform/os/process.h"

namespace korvalent::terminal {

Result<os::ExclusiveFileLock> hold_for_change(const core::AppHandle& app) {
  auto dir = core::app_state_dir(app);
  if (!dir) return fail(dir.error());
  auto taken = core::take_desktop_shell_lock(*dir);
  if (!taken) return fail(taken.error());
  if (auto* held = std::get_if<core::AnotherInstanceRunning>(&*taken)) {
    // A pid of 0 is left out, so the message then reads only "already running for this user".
    const std::string which = held->pid ? " (process " + std::to_string(held->pid) + ")" : "";
    return fail("Korvalent is already running for this user" + which +
                ", so this command would fight it: change this computer from there, or quit it first.");
  }
  auto lock = std::get<os::ExclusiveFileLock>(std::move(*taken));
  // The pid goes into the lock file so that a later refused command can name this process.
  if (auto named = lock.replace_content(std::to_string(os::current_pid())); !named) return fail(named.error());
  return lock;
}

}  // namespace korvalent::terminal
