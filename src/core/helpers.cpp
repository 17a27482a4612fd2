/*
 * Answers small shared questions by reading the environment or by running system commands and
 * reading their output. Each function returns a fallback rather than an error.
 */
#include "core/helpers.h"

#include <chrono>
#include <cstdlib>

#include "core/build_settings.h"
#include "platform/os/environment.h"
#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/os/thread.h"
#include "platform/text/utf8.h"

namespace korvalent::core {

std::string app_base_url() {
  auto raw = os::env("KORVALENT_DESKTOP_APP_URL");
  if (raw && text::is_valid_utf8(*raw)) {
    std::string_view value = text::trim(*raw);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return build_settings::kWebOrigin;
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  uint32_t pid = 0;
  // Surrounding white space is trimmed before parsing, so " 123\n" gives 123.
  if (!text::parse_u32(text::trim(text), pid)) return std::nullopt;
  return pid;
}

bool process_running(uint32_t pid) {
  // `kill -0 4294967295` would ask about every process of the user.
  if (!os::valid_pid(pid)) return false;
  // kill with signal 0 delivers nothing; a success status only reports that the process exists and
  // may be signalled.
  auto outcome = os::run({os::system_command(os::SystemCommand::Kill), {"-0", std::to_string(pid)}});
  return outcome && outcome->status.success();
}

std::string current_utc_timestamp() {
  os::Command date{os::system_command(os::SystemCommand::Date), {"-u", "+%Y-%m-%dT%H:%M:%SZ"}};
  date.out = os::Stdio::Capture;
  date.err = os::Stdio::Discard;
  auto outcome = os::run(date);
  // The exit status is not consulted: a failed run, non-UTF-8 output or blank output each give
  // "unknown".
  if (!outcome || !text::is_valid_utf8(outcome->out)) return "unknown";
  std::string_view stamp = text::trim(outcome->out);
  return stamp.empty() ? "unknown" : std::string(stamp);
}

std::string machine_display_name() {
  // One bound for all the commands together: a caller waits 2 s at most.
  auto name = os::call_within<std::string>(std::chrono::seconds(2), [] {
    for (const auto& line : os::computer_name_commands()) {
      os::Command command{line.front(), {line.begin() + 1, line.end()}};
      command.out = os::Stdio::Capture;
      command.err = os::Stdio::Discard;
      auto outcome = os::run(command);
      // The commands are tried in order, and the first non-blank trimmed output wins.
      if (!outcome || !outcome->status.success()) continue;
      std::string found(text::trim(text::decode_lossy(outcome->out)));
      if (!found.empty()) return found;
    }
    return std::string();
  });
  // A lapsed bound and every command answering nothing both give the fallback.
  return name && !name->empty() ? *name : "This computer";
}

}  // namespace korvalent::core
