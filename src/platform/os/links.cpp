#include "platform/os/links.h"

#include <array>
#include <chrono>
#include <utility>

#include "platform/os/process.h"
#include "platform/os/system_commands.h"
#include "platform/text/utf8.h"

namespace korvalent::os {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPermissionPanes = {{
    {"filesystem", "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders"},
    {"accessibility", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
    {"screen_recording", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
}};

// Where the desktop is not recognised, xdg-open runs the browser itself and
// returns only when it quits; the caller (often the event loop) must not wait
// that long. An opener still running after this bound has handed the address
// over.
constexpr auto kOpenerBound = std::chrono::seconds(2);

// Runs the system's opener on one address; the texts name what was opened.
Status run_opener(const std::string& opener, const std::string& address, const std::string& could_not_run,
                  const std::string& handler) {
  auto child = os::spawn({opener, {address}});
  if (!child) return fail(could_not_run + ": " + child.error());
  auto status = child->wait_for(kOpenerBound);
  if (!status) return fail(could_not_run + ": " + status.error());
  if (!*status) {
    os::reap_in_background(std::move(*child));
    return {};
  }
  if (!(*status)->success()) return fail(handler + " exited with status " + (*status)->describe() + ".");
  return {};
}

}  // namespace

Status open_external(const std::string& target) {
  std::string trimmed(text::trim(target));
  if (trimmed.empty()) return fail("Missing external target.");
  if (trimmed.rfind("http://", 0) != 0 && trimmed.rfind("https://", 0) != 0)
    return fail("Only http(s) URLs can be opened externally.");
  return run_opener(system_command(SystemCommand::OpenUrl), trimmed, "Failed to open external URL",
                    "External URL handler");
}

Status open_permission_settings(const std::string& permission) {
  std::string wanted = text::to_lower_ascii(text::trim(permission));
  if (wanted.empty()) return fail("Missing permission target.");
  for (const auto& [name, address] : kPermissionPanes) {
    if (name != wanted) continue;
    // Handing the System Settings address to a Linux opener would at best
    // show it in the browser; say plainly that there is no such pane here.
    std::string opener = system_command(SystemCommand::OpenSettingsPane);
    if (opener.empty()) return fail("This computer has no settings pane for the " + wanted + " permission.");
    return run_opener(opener, std::string(address), "Failed to open permission settings",
                      "Permission settings handler");
  }
  return fail("Unsupported permission target: " + wanted);
}

}  // namespace korvalent::os
