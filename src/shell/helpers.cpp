/*
 * Small shell helpers that read the environment or run system commands: the web app's base URL,
 * PID parsing and liveness, a UTC time stamp from date, and the computer's display name. Each
 * helper turns a failure into a fixed fallback ("unknown", "This computer", false, nullopt) rather
 * than an error.
 */
#include "shell/helpers.h"

#include <chrono>
#include <cstdlib>

#include "platform/process.h"
#include "platform/system_commands.h"
#include "platform/thread.h"
#include "platform/utf8.h"
#include "shell/build_settings.h"

namespace korvalent::shell {

std::string app_base_url() {
  const char* raw = std::getenv("KORVALENT_DESKTOP_APP_URL");
  if (raw && text::is_valid_utf8(raw)) {
    std::string_view value = text::trim(raw);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return build_settings::kWebOrigin;
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  uint32_t pid = 0;
  // Trimming first lets " 42\n" parse as 42, since parse_u32 rejects white space.
  if (!text::parse_u32(text::trim(text), pid)) return std::nullopt;
  return pid;
}

bool process_running(uint32_t pid) {
  // `kill -0 4294967295` would ask about every process of the user.
  if (!process::valid_pid(pid)) return false;
  auto outcome = process::run({system_command(platform::SystemCommand::Kill), {"-0", std::to_string(pid)}});
  // kill -0 sends no signal; its zero exit status says the process exists and may be signalled.
  return outcome && outcome->status.success();
}

std::string current_utc_timestamp() {
  // -u with this format gives UTC in the form "2026-12-16T10:56:37Z".
  process::Command date{system_command(platform::SystemCommand::Date), {"-u", "+%Y-%m-%dT%H:%M:%SZ"}};
  date.out = process::Stdio::Capture;
  date.err = process::Stdio::Discard;
  auto outcome = process::run(date);
  // Any failure to run date, or output that is not UTF-8, gives "unknown".
  if (!outcome || !text::is_valid_utf8(outcome->out)) return "unknown";
  std::string_view stamp = text::trim(outcome->out);
  return stamp.empty() ? "unknown" : std::string(stamp);
}

std::string machine_display_name() {
  // One bound for all the commands together: a caller waits 2 s at most.
  auto name = platform::call_within<std::string>(std::chrono::seconds(2), [] {
    // The commands run in order, and the first with a non-empty trimmed output wins.
    for (const auto& line : platform::computer_name_commands()) {
      process::Command command{line.front(), {line.begin() + 1, line.end()}};
      command.out = process::Stdio::Capture;
      command.err = process::Stdio::Discard;
      auto outcome = process::run(command);
      if (!outcome || !outcome->status.success()) continue;
      std::string found(text::trim(text::decode_lossy(outcome->out)));
      if (!found.empty()) return found;
    }
    return std::string();
  });
  // No result within the bound, or an empty name, gives "This computer".
  return name && !name->empty() ? *name : "This computer";
}

}  // namespace korvalent::shell
