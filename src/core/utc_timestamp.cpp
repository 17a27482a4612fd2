/*
 * Gets the time by running `date -u` with a fixed format and reading its captured output.
 */
#include "core/utc_timestamp.h"

#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::core {

std::string current_utc_timestamp() {
  os::Command date{os::system_command(os::SystemCommand::Date), {"-u", "+%Y-%m-%dT%H:%M:%SZ"}};
  date.out = os::Stdio::Capture;
  date.err = os::Stdio::Discard;
  auto outcome = os::run_system_command(date);
  // The exit status is not checked: a failed run, invalid UTF-8 or blank output each give
  // "unknown".
  if (!outcome || !text::is_valid_utf8(outcome->out)) return "unknown";
  std::string_view stamp = text::trim(outcome->out);
  return stamp.empty() ? "unknown" : std::string(stamp);
}

}  // namespace korvalent::core
