#pragma once
// The gateway's small state files: three the shell writes in the application
// state directory (pid, pairing context, turned-off marker) and two the
// gateway program writes in its own directory (identity, checkpoints).
// Readers never fail: a missing, unreadable or malformed file reads as absent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/result.h"

namespace korvalent::gateway {

// The workspace this computer serves, kept in pairing-context.json.
struct PairingContext {
  std::string api_base_url;
  std::string workspace_id;
  std::string workspace_label;

  bool operator==(const PairingContext&) const = default;
};

struct GatewayCheckpoints {
  // Absent when the file is missing or not JSON; empty when "healthState" is
  // missing or not a string.
  std::optional<std::string> health_state;
  // Absent unless "updatedAt" is a usable time in the past.
  std::optional<std::chrono::system_clock::duration> age;
};

std::optional<uint32_t> read_gateway_pid(const core::AppHandle& app);
[[nodiscard]] Status write_gateway_pid(const core::AppHandle& app, uint32_t pid);
void clear_gateway_pid(const core::AppHandle& app);

std::optional<PairingContext> read_pairing_context(const core::AppHandle& app);
[[nodiscard]] Status write_pairing_context(const core::AppHandle& app, const PairingContext& context);

std::optional<std::string> read_gateway_identity(const std::filesystem::path& gateway_dir);
GatewayCheckpoints read_gateway_checkpoints(const std::filesystem::path& gateway_dir);

// The readers' parsers, on a file's text.
std::optional<PairingContext> parse_pairing_context(std::string_view content);
std::optional<std::string> parse_gateway_identity(std::string_view content);
GatewayCheckpoints parse_gateway_checkpoints(std::string_view content, std::chrono::system_clock::time_point now);

// How long before `now` the gateway wrote an "updatedAt" value; absent when
// the text is not a usable UTC time or lies in the future.
std::optional<std::chrono::system_clock::duration> updated_at_age(std::string_view updated_at,
                                                                  std::chrono::system_clock::time_point now);

// The gateway writes into its directory from its first run on, so any entry
// there means this computer was paired at least once.
bool gateway_ever_paired(const std::filesystem::path& gateway_dir);

bool is_turned_off_by_owner(const core::AppHandle& app);
[[nodiscard]] Status set_turned_off_by_owner(const core::AppHandle& app, bool turned_off);

}  // namespace korvalent::gateway
