#include "gateway/login_item.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_commands.h"
#include "platform/utf8.h"

namespace korvalent {
namespace {

constexpr const char* kDefaultLaunchdLabel = "ai.korvalent.agent-computer";

std::string launchd_label() {
  const char* raw = std::getenv("KORVALENT_LAUNCHD_LABEL");
  if (raw && text::is_valid_utf8(raw) && !text::is_blank(raw)) return std::string(text::trim(raw));
  return kDefaultLaunchdLabel;
}

GatewaySupervisorOutcome outcome_of(const process::Output& output) {
  std::string out(text::trim(text::decode_lossy(output.out)));
  if (output.status.success()) return {true, true, out.empty() ? "Automatic restart installed." : out};
  std::string err(text::trim(text::decode_lossy(output.err)));
  return {true, false,
          "Supervisor install exited with " + output.status.describe() + ": " + (err.empty() ? out : err)};
}

}  // namespace

Json supervisor_outcome_json(const GatewaySupervisorOutcome& outcome) {
  return Json{{"attempted", outcome.attempted}, {"ok", outcome.ok}, {"detail", outcome.detail}};
}

GatewaySupervisorOutcome install_gateway_supervisor(const std::string& runtime,
                                                    const std::filesystem::path& entry_script,
                                                    const std::filesystem::path& gateway_dir,
                                                    const std::string& api_base_url,
                                                    std::chrono::milliseconds limit) {
  process::Command install{runtime, {entry_script.string()}};
  install.env = {{"KORVALENT_GATEWAY_INSTALL_SUPERVISOR", "1"},
                 {"KORVALENT_GATEWAY_STATE_DIR", gateway_dir.string()},
                 {"KORVALENT_GATEWAY_API_URL", api_base_url},
                 {"KORVALENT_GATEWAY_DESKTOP_MANAGED", "1"}};
  install.in = process::Stdio::Discard;
  install.out = process::Stdio::Capture;
  install.err = process::Stdio::Capture;

  auto arrived = process::run_with_timeout(std::move(install), limit);
  if (!arrived)
    return {true, false,
            "Timed out installing automatic restart. The Rorez Iruzadar is running, but will not come back on "
            "its own after this computer restarts until this is retried."};
  if (!*arrived) return {true, false, "Failed to run the supervisor install step: " + arrived->error()};
  return outcome_of(**arrived);
}

Status remove_gateway_supervision() {
  const std::string label = launchd_label();
  const char* home = std::getenv("HOME");
  // An empty or relative HOME would aim the deletion below at the working
  // directory instead of this user's LaunchAgents folder.
  if (!home || !std::filesystem::path(home).is_absolute())
    return fail("Could not resolve this user's home directory.");
  const auto plist = std::filesystem::path(home) / "Library/LaunchAgents" / (label + ".plist");

  process::Command bootout{system_command(SystemCommand::Launchctl),
                           {"bootout", "gui/" + std::to_string(::getuid()) + "/" + label}};
  bootout.out = process::Stdio::Discard;
  bootout.err = process::Stdio::Discard;
  (void)process::run(bootout);  // nothing loaded under the label is the usual case

  if (::unlink(plist.c_str()) != 0 && errno != ENOENT) {
    std::error_code ec(errno, std::generic_category());
    return fail("Automatic start could not be turned off (" + files::display(plist) + ": " + files::error_text(ec) +
                "), so this computer may start serving again after you restart it.");
  }
  return {};
}

}  // namespace korvalent
