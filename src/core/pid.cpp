/*
 * Reads process ids from text and checks whether one is alive by running `kill -0` as a system
 * command.
 */
#include "core/pid.h"

#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::core {

std::optional<uint32_t> parse_pid(std::string_view text) {
  uint32_t pid = 0;
  // Parsing follows trimming, so " 42\n" gives 42.
  if (!text::parse_u32(text::trim(text), pid)) return std::nullopt;
  return pid;
}

bool process_running(uint32_t pid) {
  // `kill -0 4294967295` would ask about every process of the user.
  if (!os::valid_pid(pid)) return false;
  // A success status means the process exists and may be signalled; a failed run counts as not
  // running.
  auto outcome = os::run_system_command({os::system_command(os::SystemCommand::Kill), {"-0", std::to_string(pid)}});
  return outcome && outcome->status.success();
}

}  // namespace korvalent::core
