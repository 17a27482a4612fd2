#include "gateway/login_item.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/os/environment.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::gateway {
namespace {

constexpr const char* kDefaultLaunchdLabel = "ai.korvalent.agent-computer";

std::string launchd_label() {
  auto raw = os::env("KORVALENT_LAUNCHD_LABEL");
  if (raw && text::is_valid_utf8(*raw) && !text::is_blank(*raw)) return std::string(text::trim(*raw));
  return kDefaultLaunchdLabel;
}

GatewaySupervisorOutcome outcome_of(const os::Output& output) {
  std::string out(text::trim(text::decode_lossy(output.out)));
  if (output.status.success())
    return {.attempted = true, .ok = true, .detail = out.empty() ? "Automatic restart installed." : out};
  std::string err(text::trim(text::decode_lossy(output.err)));
  return {.attempted = true,
          .detail = "Supervisor install exited with " + output.status.describe() + ": " + (err.empty() ? out : err)};
}

// A deletion that failed for any reason but "not there".
Status delete_item_file(const std::filesystem::path& file) {
  auto removed = os::remove_file(file);
  if (removed) return {};
  return fail("Automatic start could not be turned off (" + os::display(file) + ": " + removed.error() +
              "), so this computer may start serving again after you restart it.");
}

// Runs a service-manager call whose outcome does not matter: nothing loaded
// under the label is the usual case.
void run_quietly(os::SystemCommand command, std::vector<std::string> args) {
  os::Command call{os::system_command(command), std::move(args)};
  call.out = os::Stdio::Discard;
  call.err = os::Stdio::Discard;
  (void)os::run_system_command(call);
}

}  // namespace

std::optional<std::filesystem::path> gateway_login_item_file(LoginItemKind kind) {
  const std::string label = launchd_label();
  if (kind == LoginItemKind::LaunchAgent) {
    // Only an absolute HOME: a relative one would aim the removal at the
    // working directory instead of this user's folders.
    auto home = os::env_path("HOME");
    if (!home) return std::nullopt;
    return *home / "Library/LaunchAgents" / (label + ".plist");
  }
  auto config_home = os::user_config_dir();
  if (!config_home) return std::nullopt;
  return *config_home / "systemd/user" / (label + ".service");
}

Json supervisor_outcome_json(const GatewaySupervisorOutcome& outcome) {
  return Json{{"attempted", outcome.attempted}, {"ok", outcome.ok}, {"detail", outcome.detail}};
}

GatewaySupervisorOutcome install_gateway_supervisor(const std::string& runtime,
                                                    const std::filesystem::path& entry_script,
                                                    const std::filesystem::path& gateway_dir,
                                                    const std::string& api_base_url,
                                                    std::chrono::milliseconds limit) {
  os::Command install{runtime, {entry_script.string()}};
  install.env = {{"KORVALENT_GATEWAY_INSTALL_SUPERVISOR", "1"},
                 {"KORVALENT_GATEWAY_STATE_DIR", gateway_dir.string()},
                 {"KORVALENT_GATEWAY_API_URL", api_base_url},
                 {"KORVALENT_GATEWAY_DESKTOP_MANAGED", "1"}};
  install.in = os::Stdio::Discard;
  install.out = os::Stdio::Capture;
  install.err = os::Stdio::Capture;

  auto arrived = os::run_with_timeout(std::move(install), limit);
  if (!arrived)
    return {.attempted = true,
            .detail = "Timed out installing automatic restart. The Rorez Iruzadar is running, but will not come back on "
            "its own after this computer restarts until this is retried."};
  if (!*arrived) return {.attempted = true, .detail = "Failed to run the supervisor install step: " + arrived->error()};
  return outcome_of(**arrived);
}

Status remove_gateway_supervision(LoginItemKind kind) {
  auto file = gateway_login_item_file(kind);
  if (!file) return fail("Could not resolve this user's home directory.");
  const std::string label = launchd_label();
  if (kind == LoginItemKind::LaunchAgent) {
    run_quietly(os::SystemCommand::Launchctl,
                {"bootout", "gui/" + std::to_string(os::current_user()) + "/" + label});
    return delete_item_file(*file);
  }
  // Keeps it from being started again and asks for its gateway to be
  // stopped, without waiting on the service manager: the caller's own stop
  // waits for the gateway, with a deadline.
  run_quietly(os::SystemCommand::Systemctl, {"--user", "disable", "--now", "--no-block", label + ".service"});
  auto deleted = delete_item_file(*file);
  // Lets the service manager forget the unit now that its file is gone.
  if (deleted) run_quietly(os::SystemCommand::Systemctl, {"--user", "daemon-reload"});
  return deleted;
}

}  // namespace korvalent::gateway
