#pragma once
// The entries that make an installed copy part of a Linux desktop: a launcher
// entry in the application menu ($XDG_DATA_HOME/applications) and, once the
// computer is paired, a start-at-login entry ($XDG_CONFIG_HOME/autostart), both
// named after the bundle id and pointing into the folder the copy runs from.
// Both are written through write-and-rename. A link at either name is the
// user's (dotfile managers keep entries so): it is left as it is, and what it
// names is never read or written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace korvalent::app {

struct DesktopEntrySite {
  std::string bundle_id;
  // The Korvalent.app folder the running copy lives in.
  std::filesystem::path bundle;
  // The app's data folder, where writing the start-at-login entry is recorded.
  std::filesystem::path app_dir;
};

std::optional<std::filesystem::path> launcher_entry_path(const std::string& bundle_id);
std::optional<std::filesystem::path> autostart_entry_path(const std::string& bundle_id);

// The entry for the copy in site.bundle: the bundle's own korvalent.desktop
// with Exec= and Icon= pointing into the bundle.
[[nodiscard]] Result<std::string> desktop_entry_for(const std::filesystem::path& bundle);

// What the start-at-login entry the user has should say: one switched off,
// byte for byte as it is; else the same with the app's Exec= brought up to
// date.
[[nodiscard]] Result<std::string> autostart_entry_from(const std::string& current,
                                                       const std::filesystem::path& bundle);

// Writes the launcher entry when it is missing or names another folder (its
// Exec= is the one the app wrote for that folder); one the user made their
// own stays as it is.
[[nodiscard]] Status keep_launcher_entry(const DesktopEntrySite& site);

// Writes the start-at-login entry the first time. When the bundle moved, only
// the entry's Exec= line, when it is exactly the one the app wrote for the
// old folder (and the Icon= line the app wrote beside it), is brought up to
// date, so lines the user changed or added stay. One the user
// deleted after that, or switched off (Hidden=true, or GNOME's
// X-GNOME-Autostart-enabled=false), stays as the user left it, byte for byte.
[[nodiscard]] Status keep_autostart_entry(const DesktopEntrySite& site);

// Removes both entries (a link at either name is removed, never followed)
// and the record of the start-at-login entry in app_dir, so a later install
// adds itself again; answers the entries it removed.
[[nodiscard]] Result<std::vector<std::filesystem::path>> remove_desktop_entries(const std::string& bundle_id,
                                                                                const std::filesystem::path& app_dir);

}  // namespace korvalent::app
