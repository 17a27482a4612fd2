/*
 * Reports whether the current user has lingering on. The loginctl answer counts only when the
 * command succeeds and prints exactly yes or no after trimming; any other outcome falls back to
 * the marker file.
 */
#include "gateway/lingering.h"

#include <filesystem>
#include <system_error>

#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::gateway {

Lingering find_lingering() {
  Lingering lingering{.user = os::current_user_name()};
  os::Command ask{os::system_command(os::SystemCommand::Loginctl),
                  {"show-user", lingering.user, "--property=Linger", "--value"}};
  ask.in = os::Stdio::Discard;
  ask.out = os::Stdio::Capture;
  ask.err = os::Stdio::Discard;
  if (auto answer = os::run(ask); answer && answer->status.success()) {
    const std::string said = text::decode_lossy(answer->out);
    const std::string_view value = text::trim(said);
    if (value == "yes" || value == "no") {
      lingering.on = value == "yes";
      return lingering;
    }
  }
  // An error while checking for the marker counts as off.
  std::error_code ec;
  lingering.on = std::filesystem::exists(std::filesystem::path("/var/lib/systemd/linger") / lingering.user, ec);
  return lingering;
}

// Only builds the command text; nothing is run here.
std::string enable_lingering_command(const Lingering& lingering) { return "loginctl enable-linger " + lingering.user; }

}  // namespace korvalent::gateway
