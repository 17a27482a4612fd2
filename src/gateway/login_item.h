#pragma once
// The per-user login item that brings the gateway back after a restart: the
// gateway program installs it in its supervisor mode; the shell only unloads
// it and deletes its file. On macOS it is a launchd property list, on Linux a
// systemd user service; both are named from the same label.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::gateway {

struct GatewaySupervisorOutcome {
  bool attempted = false;
  bool ok = false;
  std::string detail;
};

Json supervisor_outcome_json(const GatewaySupervisorOutcome& outcome);

// How long a start waits for the install step; the step keeps running after.
inline constexpr std::chrono::milliseconds kSupervisorInstallLimit = std::chrono::seconds(25);

// Runs the gateway program once in its supervisor-install mode and waits at
// most `limit` for it. Never fails: every failure is told in the outcome.
GatewaySupervisorOutcome install_gateway_supervisor(const std::string& runtime,
                                                    const std::filesystem::path& entry_script,
                                                    const std::filesystem::path& gateway_dir,
                                                    const std::string& api_base_url,
                                                    std::chrono::milliseconds limit = kSupervisorInstallLimit);

enum class LoginItemKind { LaunchAgent, SystemdUserService };

#ifdef __APPLE__
inline constexpr LoginItemKind kPlatformLoginItem = LoginItemKind::LaunchAgent;
#else
inline constexpr LoginItemKind kPlatformLoginItem = LoginItemKind::SystemdUserService;
#endif

// Where the login item's file lives; none when this user's home is unknown.
std::optional<std::filesystem::path> gateway_login_item_file(LoginItemKind kind = kPlatformLoginItem);

// Unloads the login item (whatever the service manager answers) and deletes
// its file.
[[nodiscard]] Status remove_gateway_supervision(LoginItemKind kind = kPlatformLoginItem);

}  // namespace korvalent::gateway
