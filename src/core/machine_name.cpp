/*
 * Finds the computer name and user label the app shows. It asks environment variables first and
 * system commands after, trims what they print and falls back to fixed text.
 */
#include "core/machine_name.h"

#include <chrono>

#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::core {

std::string machine_display_name() {
  // One bound for all the commands together: a caller waits 2 s at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const auto& line : os::computer_name_commands()) {
    // The remaining time is rounded up, so 0.4 ms left still gives the next command 1 ms instead
    // of stopping early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    os::Command command{line.front(), {line.begin() + 1, line.end()}};
    command.out = os::Stdio::Capture;
    command.err = os::Stdio::Discard;
    auto outcome = os::run_with_timeout(command, left);
    // A failure of the timed run itself ends the search; an empty inner result or a failing status
    // only moves on to the next command.
    if (!outcome) break;
    if (!*outcome || !(*outcome)->status.success()) continue;
    std::string found(text::trim(text::decode_lossy((*outcome)->out)));
    if (!found.empty()) return found;
  }
  return "This computer";
}

std::string host_name() {
  auto host_env = os::env("HOSTNAME");
  // The environment value is returned as it stands, untrimmed.
  if (host_env && !text::is_blank(*host_env)) return *host_env;
  os::Command hostname{os::system_command(os::SystemCommand::Hostname), {}};
  hostname.out = os::Stdio::Capture;
  hostname.err = os::Stdio::Discard;
  if (auto outcome = os::run_system_command(hostname)) {
    std::string host(text::trim(text::decode_lossy(outcome->out)));
    if (!host.empty()) return host;
  }
  return "unknown-host";
}

std::string user_at_host() {
  auto user_env = os::env("USER");
  // With USER unset and no host name found, this yields "unknown@unknown-host".
  std::string user = user_env && text::is_valid_utf8(*user_env) ? *user_env : "unknown";
  return user + "@" + host_name();
}

}  // namespace korvalent::core
