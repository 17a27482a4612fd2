/*
 * Opens addresses outside the app with the system's URL opener. open_external accepts only http
 * and https addresses, and open_permission_settings maps a permission name to a fixed
 * settings-pane address. Both go through run_opener, which turns a failure to start the opener, or
 * a failing exit, into error text.
 */
#include "window/links.h"

#include <array>
#include <utility>

#include "platform/process.h"
#include "platform/system_commands.h"
#include "platform/utf8.h"

namespace korvalent {
namespace {

// Names are matched after trimming and lowercasing, so " Accessibility " opens the accessibility
// pane.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPermissionPanes = {{
    {"filesystem", "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders"},
    {"accessibility", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
    {"screen_recording", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
}};

// Runs the system's opener on one address; the texts name what was opened.
Status run_opener(const std::string& address, const std::string& could_not_run, const std::string& handler) {
  // The address is passed as the opener's single argument.
  auto outcome = process::run({system_command(SystemCommand::OpenUrl), {address}});
  if (!outcome) return fail(could_not_run + ": " + outcome.error());
  // Here the opener started but reported failure; describe() puts its exit status into the text.
  if (!outcome->status.success()) return fail(handler + " exited with status " + outcome->status.describe() + ".");
  return {};
}

}  // namespace

Status open_external(const std::string& target) {
  std::string trimmed(text::trim(target));
  if (trimmed.empty()) return fail("Missing external target.");
  if (trimmed.rfind("http://", 0) != 0 && trimmed.rfind("https://", 0) != 0)
    return fail("Only http(s) URLs can be opened externally.");
  return run_opener(trimmed, "Failed to open external URL", "External URL handler");
}

Status open_permission_settings(const std::string& permission) {
  std::string wanted = text::to_lower_ascii(text::trim(permission));
  if (wanted.empty()) return fail("Missing permission target.");
  for (const auto& [name, address] : kPermissionPanes) {
    if (name == wanted)
      return run_opener(std::string(address), "Failed to open permission settings", "Permission settings handler");
  }
  // The error names the trimmed, lowercased text, not the text as it was given.
  return fail("Unsupported permission target: " + wanted);
}

}  // namespace korvalent
