#include "app/desktop_entries.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "core/build_settings.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/text/utf8.h"

namespace korvalent::app {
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

std::string exec_value(const std::filesystem::path& bundle) {
  return exec_argument((bundle / core::build_settings::kMainExecutableName).string());
}

std::string icon_value(const std::filesystem::path& bundle) {
  return escaped_value((bundle / kIcon).string(), false);
}

// The bundle an Exec= value names when it is exactly the value the app
// writes for it; nothing for any other value, which is the user's.
std::optional<std::filesystem::path> bundle_of_exec(std::string_view exec) {
  // Read back leniently: the format's doubling, then the quoting's escapes.
  std::string quoted;
  for (size_t i = 0; i < exec.size(); ++i) {
    if ((exec[i] == '\\' || exec[i] == '%') && i + 1 < exec.size() && exec[i + 1] == exec[i]) ++i;
    quoted += exec[i];
  }
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string path;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 2 < quoted.size()) ++i;
    path += quoted[i];
  }
  const std::filesystem::path program(path);
  if (program.filename() != core::build_settings::kMainExecutableName) return std::nullopt;
  // Only the app's own spelling counts.
  if (exec_value(program.parent_path()) != exec) return std::nullopt;
  return program.parent_path();
}

std::string entry_line(std::string_view line, const std::filesystem::path& bundle) {
  if (line.starts_with("Exec=")) return "Exec=" + exec_value(bundle);
  if (line.starts_with("Icon=")) return "Icon=" + icon_value(bundle);
  // The app's windows carry the bundle id as their class (app_id), so the
  // desktop groups them with this entry.
  if (line.starts_with("StartupWMClass=")) return std::string("StartupWMClass=") + core::build_settings::kBundleId;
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

// A key line of the [Desktop Entry] group as a desktop reads it: white space
// around the key and the value ignored. `line` is the line's own text, without
// a carriage return before its line break.
struct KeyLine {
  std::string_view line;
  std::string_view key;
  std::string_view value;
};

struct MainGroup {
  // The group's header line; absent when the text has no such group.
  std::optional<std::string_view> header;
  std::vector<KeyLine> keys;
};

// The [Desktop Entry] group of an entry the user may have edited: comments,
// other groups ([Desktop Action …]) and CRLF line ends are read past.
MainGroup main_group(std::string_view entry) {
  MainGroup group;
  bool inside = false;
  for_each_line(entry, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view content = text::trim(line);
    if (content.starts_with('[')) {
      inside = content == "[Desktop Entry]";
      if (inside && !group.header) group.header = line;
      return;
    }
    size_t equals = content.find('=');
    if (!inside || content.starts_with('#') || equals == std::string_view::npos) return;
    group.keys.push_back({line, text::trim(content.substr(0, equals)), text::trim(content.substr(equals + 1))});
  });
  return group;
}

// Turned off in the desktop's settings: Hidden=true (the desktop entry
// format's own switch) or X-GNOME-Autostart-enabled=false (GNOME's). A key
// given twice counts with its last value, as GLib reads it.
bool switched_off(const MainGroup& group) {
  bool hidden = false, disabled = false;
  for (const auto& key : group.keys) {
    if (key.key == "Hidden") hidden = key.value == "true" || key.value == "1";
    if (key.key == "X-GNOME-Autostart-enabled") disabled = key.value == "false" || key.value == "0";
  }
  return hidden || disabled;
}

// Whether an Icon= value is the one the app wrote beside this Exec= value
// (the icon in the same bundle), rather than one the user chose.
bool icon_beside(std::string_view icon, std::string_view exec) {
  std::string path;
  for (size_t i = 0; i < icon.size(); ++i) {
    if (icon[i] == '\\' && i + 1 < icon.size()) ++i;
    path += icon[i];
  }
  const std::filesystem::path bundle = std::filesystem::path(path).parent_path();
  return icon_value(bundle) == icon && exec_value(bundle) == exec;
}

// The entry with each listed line (a view into it) replaced; every other byte
// stays as it was.
std::string with_lines_replaced(std::string_view entry,
                                const std::vector<std::pair<std::string_view, std::string>>& replacements) {
  std::string out;
  size_t at = 0;
  for (const auto& [line, text] : replacements) {
    const auto start = static_cast<size_t>(line.data() - entry.data());
    out.append(entry.substr(at, start - at));
    out += text;
    at = start + line.size();
  }
  out.append(entry.substr(at));
  return out;
}

// The format has no way to carry a line break inside a value.
Status fits_on_a_line(const std::filesystem::path& bundle) {
  if (bundle.string().find_first_of("\r\n") != std::string::npos)
    return fail("the app's folder name holds a line break");
  return {};
}

// An enabled entry pointed at the bundle: only its Exec= line changes (and an
// Icon= line the app wrote beside it), so the user's own lines stay.
Result<std::string> with_exec_of(std::string_view entry, const MainGroup& group, const std::filesystem::path& bundle) {
  if (!group.header) return desktop_entry_for(bundle);  // nothing a desktop would read
  if (auto fits = fits_on_a_line(bundle); !fits) return fail(fits.error());
  const std::string exec = exec_value(bundle);
  std::optional<std::string_view> old_exec;
  for (const auto& key : group.keys)
    if (key.key == "Exec") old_exec = key.value;
  // A value the user wrote (a wrapper that waits, say) is theirs to keep.
  if (old_exec && bundle_of_exec(*old_exec).value_or(bundle) == bundle) return std::string(entry);

  std::vector<std::pair<std::string_view, std::string>> replacements;
  if (!old_exec) {
    const std::string_view header = *group.header;
    const size_t after = static_cast<size_t>(header.data() - entry.data()) + header.size();
    const char* line_end = entry.substr(after).starts_with('\r') ? "\r\n" : "\n";
    replacements.emplace_back(header, std::string(header) + line_end + "Exec=" + exec);
  }
  for (const auto& key : group.keys) {
    if (key.key == "Exec") replacements.emplace_back(key.line, "Exec=" + exec);
    if (key.key == "Icon" && old_exec && icon_beside(key.value, *old_exec))
      replacements.emplace_back(key.line, "Icon=" + icon_value(bundle));
  }
  return with_lines_replaced(entry, replacements);
}

// What lies at an entry's name: nothing, a link, or a file with its text.
// A link is the user's (a dotfile manager keeps entries as links): the app
// neither reads through it nor replaces it.
struct FoundEntry {
  enum class Kind { Missing, Link, File };
  Kind kind = Kind::Missing;
  std::string text;
};

Result<FoundEntry> entry_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return FoundEntry{};
  if (ec) return fail(os::display(path) + ": " + os::error_text(ec));
  if (std::filesystem::is_symlink(status)) return FoundEntry{.kind = FoundEntry::Kind::Link};
  auto text = os::read_file(path);
  if (!text) return fail(os::display(path) + ": " + text.error());
  return FoundEntry{.kind = FoundEntry::Kind::File, .text = std::move(*text)};
}

// Writes the entry unless it already says exactly that.
Status write_entry(const std::filesystem::path& path, const std::string& entry) {
  if (auto current = os::read_file(path); current && *current == entry) return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(os::display(path.parent_path()) + ": " + os::error_text(ec));
  if (auto written = os::write_file_atomic(path, entry); !written)
    return fail(os::display(path) + ": " + written.error());
  return {};
}

std::optional<std::filesystem::path> entry_in(const Result<std::filesystem::path>& dir, const char* folder,
                                              const std::string& bundle_id) {
  if (!dir) return std::nullopt;
  return *dir / folder / (bundle_id + ".desktop");
}

}  // namespace

std::optional<std::filesystem::path> launcher_entry_path(const std::string& bundle_id) {
  return entry_in(os::user_data_dir(), "applications", bundle_id);
}

std::optional<std::filesystem::path> autostart_entry_path(const std::string& bundle_id) {
  return entry_in(os::user_config_dir(), "autostart", bundle_id);
}

Result<std::string> desktop_entry_for(const std::filesystem::path& bundle) {
  if (auto fits = fits_on_a_line(bundle); !fits) return fail(fits.error());
  auto shipped = os::read_file(bundle / kTemplate);
  if (!shipped) return fail(os::display(bundle / kTemplate) + ": " + shipped.error());
  std::string entry;
  for_each_line(*shipped, [&](std::string_view line) { entry += entry_line(line, bundle) + "\n"; });
  return entry;
}

Result<std::string> autostart_entry_from(const std::string& current, const std::filesystem::path& bundle) {
  const MainGroup group = main_group(current);
  if (switched_off(group)) return current;
  return with_exec_of(current, group, bundle);
}

Status keep_launcher_entry(const DesktopEntrySite& site) {
  auto path = launcher_entry_path(site.bundle_id);
  if (!path) return fail("no folder for application entries (set HOME)");
  auto found = entry_at(*path);
  if (!found) return fail(found.error());
  if (found->kind == FoundEntry::Kind::Link) return {};
  if (found->kind == FoundEntry::Kind::File) {
    std::optional<std::string_view> exec;
    for (const auto& key : main_group(found->text).keys)
      if (key.key == "Exec") exec = key.value;
    auto named = exec ? bundle_of_exec(*exec) : std::nullopt;
    if (!named || *named == site.bundle) return {};
  }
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
  auto found = entry_at(*path);
  if (!found) return fail(found.error());
  if (found->kind == FoundEntry::Kind::Missing && written_before) return {};  // the user deleted it
  if (found->kind != FoundEntry::Kind::Link) {
    auto entry = found->kind == FoundEntry::Kind::Missing ? desktop_entry_for(site.bundle)
                                                          : autostart_entry_from(found->text, site.bundle);
    if (!entry) return fail(entry.error());
    if (auto done = write_entry(*path, *entry); !done) return done;
  }
  // There is an entry now: from here on, its absence is the user's choice.
  if (!written_before) return os::write_file_atomic(written_mark, "");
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
    else if (ec) return fail(os::display(*path) + ": " + os::error_text(ec));
  }
  return removed;
}

}  // namespace korvalent::app
