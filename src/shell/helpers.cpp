#include "shell/helpers.h"

#include <chrono>
#include <cstdlib>

#include "platform/process.h"
#include "platform/system_commands.h"
#include "platform/utf8.h"
#include "shell/build_settings.h"

namespace korvalent {

std::string app_base_url() {
  const char* raw = std::getenv("KORVALENT_DESKTOP_APP_URL");
  if (raw && text::is_valid_utf8(raw)) {
    std::string_view value = text::trim(raw);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return build_settings::kWebOrigin;
}

bool process_running(uint32_t pid) {
  if (pid == 0) return false;
  auto outcome = process::run({system_command(SystemCommand::Kill), {"-0", std::to_string(pid)}});
  return outcome && outcome->status.success();
}

std::string current_utc_timestamp() {
  process::Command date{system_command(SystemCommand::Date), {"-u", "+%Y-%m-%dT%H:%M:%SZ"}};
  date.out = process::Stdio::Capture;
  date.err = process::Stdio::Discard;
  auto outcome = process::run(date);
  if (!outcome || !text::is_valid_utf8(outcome->out)) return "unknown";
  std::string_view stamp = text::trim(outcome->out);
  return stamp.empty() ? "unknown" : std::string(stamp);
}

std::string machine_display_name() {
  process::Command scutil{system_command(SystemCommand::Scutil), {"--get", "ComputerName"}};
  scutil.out = process::Stdio::Capture;
  scutil.err = process::Stdio::Discard;
  auto outcome = process::run_with_timeout(scutil, std::chrono::seconds(2));
  if (outcome && *outcome && (*outcome)->status.success()) {
    std::string name(text::trim(text::decode_lossy((*outcome)->out)));
    if (!name.empty()) return name;
  }
  return "This computer";
}

}  // namespace korvalent
