#include "shell/desktop_entries.h"

#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "shell/build_settings.h"

namespace korvalent::shell {
namespace {

constexpr const char* kIcon = "korvalent.png";
constexpr const char* kTemplate = "korvalent.desktop";
// Present once the start-at-login entry has been written: from then on its
// absence is the user's choice.
constexpr const char* kAutostartWritten = "autostart-entry-written";

// A value as the desktop entry format reads it: backslashes doubled, and a
// percent sign, which Exec= would expand, doubled there.
std::string escaped_value(std::string_view value, bool in_exec) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '%' && in_exec) out += "%%";
    else out += c;
  }
  return out;
}

// One Exec= argument, always quoted, with the characters that keep their
// meaning inside quotes escaped.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return escaped_value(quoted + "\"", true);
}

std::string entry_line(std::string_view line, const std::filesystem::path& bundle) {
  if (line.starts_with("Exec=")) return "Exec=" + exec_argument((bundle / build_settings::kMainExecutableName).string());
  if (line.starts_with("Icon=")) return "Icon=" + escaped_value((bundle / kIcon).string(), false);
  // The app's windows carry the bundle id as their class (app_id), so the
  // desktop groups them with this entry.
  if (line.starts_with("StartupWMClass=")) return std::string("StartupWMClass=") + build_settings::kBundleId;
  return std::string(line);
}

// Each line of a text, without its line break.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(at, end - at));
    at = end + 1;
  }
}

bool is_hidden(const std::string& entry) {
  bool hidden = false;
  for_each_line(entry, [&](std::string_view line) { hidden = hidden || line == "Hidden=true"; });
  return hidden;
}

// Writes the entry unless it already says exactly that.
Status write_entry(const std::filesystem::path& path, const std::string& entry) {
  if (auto current = files::read_file(path); current && *current == entry) return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(files::display(path.parent_path()) + ": " + files::error_text(ec));
  if (auto written = files::write_file_atomic(path, entry); !written)
    return fail(files::display(path) + ": " + written.error());
  return {};
}

std::optional<std::filesystem::path> entry_in(const Result<std::filesystem::path>& dir, const char* folder,
                                              const std::string& bundle_id) {
  if (!dir) return std::nullopt;
  return *dir / folder / (bundle_id + ".desktop");
}

}  // namespace

std::optional<std::filesystem::path> launcher_entry_path(const std::string& bundle_id) {
  return entry_in(platform::user_data_dir(), "applications", bundle_id);
}

std::optional<std::filesystem::path> autostart_entry_path(const std::string& bundle_id) {
  return entry_in(platform::user_config_dir(), "autostart", bundle_id);
}

Result<std::string> desktop_entry_for(const std::filesystem::path& bundle) {
  const std::string path = bundle.string();
  // The format has no way to carry a line break inside a value.
  if (path.find_first_of("\r\n") != std::string::npos) return fail("the app's folder name holds a line break");
  auto shipped = files::read_file(bundle / kTemplate);
  if (!shipped) return fail(files::display(bundle / kTemplate) + ": " + shipped.error());
  std::string entry;
  for_each_line(*shipped, [&](std::string_view line) { entry += entry_line(line, bundle) + "\n"; });
  return entry;
}

Status keep_launcher_entry(const DesktopEntrySite& site) {
  auto path = launcher_entry_path(site.bundle_id);
  if (!path) return fail("no folder for application entries (set HOME)");
  auto entry = desktop_entry_for(site.bundle);
  if (!entry) return fail(entry.error());
  return write_entry(*path, *entry);
}

Status keep_autostart_entry(const DesktopEntrySite& site) {
  auto path = autostart_entry_path(site.bundle_id);
  if (!path) return fail("no folder for start-at-login entries (set HOME)");
  const auto written_mark = site.app_dir / kAutostartWritten;
  std::error_code ec;
  const bool written_before = std::filesystem::is_regular_file(std::filesystem::symlink_status(written_mark, ec));
  auto current = files::read_file(*path);
  if (written_before && !current) return {};
  if (current && is_hidden(*current)) return {};
  auto entry = desktop_entry_for(site.bundle);
  if (!entry) return fail(entry.error());
  if (auto done = write_entry(*path, *entry); !done) return done;
  if (!written_before) return files::write_file_atomic(written_mark, "");
  return {};
}

Result<std::vector<std::filesystem::path>> remove_desktop_entries(const std::string& bundle_id,
                                                                  const std::filesystem::path& app_dir) {
  std::error_code ignored;
  std::filesystem::remove(app_dir / kAutostartWritten, ignored);
  std::vector<std::filesystem::path> removed;
  for (const auto& path : {launcher_entry_path(bundle_id), autostart_entry_path(bundle_id)}) {
    if (!path) continue;
    std::error_code ec;
    // remove() takes away a link itself, never what it points to.
    if (std::filesystem::remove(*path, ec)) removed.push_back(*path);
    else if (ec) return fail(files::display(*path) + ": " + files::error_text(ec));
  }
  return removed;
}

}  // namespace korvalent::shell
