// The launcher and start-at-login entries of an installed copy, in a home of
// the test's own.
#include "app/desktop_entries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <utility>

#include "core/build_settings.h"
#include "platform/os/files.h"
#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent::core {
namespace {

using testing::slurp;

// The entry a release ships, with a bare Exec and Icon. The written entries replace these with
// absolute paths into the bundle, as entry_for shows.
const char* const kShipped =
    "[Desktop Entry]\nType=Application\nName=Korvalent\nExec=korvalent-desktop\nIcon=korvalent\nTerminal=false\n";

// TestEnvironment gives each test a home of its own. Entries therefore land under that home's
// .local/share/applications and .config/autostart.
class DesktopEntries : public ::testing::Test {
 protected:
  // A Korvalent.app folder as a release unpacks it, under `parent`.
  std::filesystem::path bundle_in(const std::string& parent) {
    auto bundle = env.home() / parent / "Korvalent.app";
    std::filesystem::create_directories(bundle);
    // Calling this twice with the same parent writes the shipped entry again over the earlier one.
    std::ofstream(bundle / "korvalent.desktop") << kShipped;
    return bundle;
  }
  app::DesktopEntrySite site_of(const std::filesystem::path& bundle) {
    // keep_autostart_entry keeps its autostart-entry-written mark in app_dir, so the folder must
    // exist before a site is used.
    std::filesystem::create_directories(env.app_dir());
    return {"com.korvalent.desktop", bundle, env.app_dir()};
  }
  std::filesystem::path launcher() const {
    // The file name is the id given to site_of plus .desktop, which is why it ends in
    // .desktop.desktop.
    return env.home() / ".local/share/applications/com.korvalent.desktop.desktop";
  }
  std::filesystem::path autostart() const { return env.home() / ".config/autostart/com.korvalent.desktop.desktop"; }
  // The whole entry the app writes for a bundle. Exec is the quoted absolute path to the program,
  // Icon the absolute path to korvalent.png. The other lines are the shipped ones.
  static std::string entry_for(const std::filesystem::path& bundle) {
    return "[Desktop Entry]\nType=Application\nName=Korvalent\nExec=\"" + bundle.string() +
           "/korvalent-desktop\"\nIcon=" + bundle.string() + "/korvalent.png\nTerminal=false\n";
  }

  testing::TestEnvironment env;
};

TEST_F(DesktopEntries, TheLauncherEntryPointsIntoTheBundleAndFollowsItWhenItMoves) {
  auto first = bundle_in("Applications");
  ASSERT_TRUE(app::keep_launcher_entry(site_of(first)));
  EXPECT_EQ(slurp(launcher()), entry_for(first));

  // Unchanged: not written again.
  auto written_at = std::filesystem::last_write_time(launcher());
  ASSERT_TRUE(app::keep_launcher_entry(site_of(first)));
  EXPECT_EQ(std::filesystem::last_write_time(launcher()), written_at);

  // With the bundle in another folder, Exec and Icon follow it.
  auto moved = bundle_in("Elsewhere");
  ASSERT_TRUE(app::keep_launcher_entry(site_of(moved)));
  EXPECT_EQ(slurp(launcher()), entry_for(moved));
}

// Dotfile managers keep entries as links: a link at either name is the
// user's, left as it is (not replaced, not written through), and its switch
// stands, whether or not the app wrote an entry before.
TEST_F(DesktopEntries, ALinkAtAnEntrysNameIsLeftAsItIs) {
  auto bundle = bundle_in("Applications");
  // The mark keep_autostart_entry leaves once it has written the start-at-login entry.
  const auto written_mark = env.app_dir() / "autostart-entry-written";
  struct Row {
    const char* name;
    std::filesystem::path entry;
    bool written_before;
  } rows[] = {
      {"launcher", launcher(), false},
      {"start at login, the first time", autostart(), false},
      {"start at login, written before", autostart(), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The user's real file lives in a dotfiles folder, and the entry's name is a link to it.
    const auto users_file = env.home() / "dotfiles" / row.entry.filename();
    // The user's text names an old folder and switches the entry off. A rewrite of Exec, or a
    // write through the link, would therefore change what the test reads back.
    const std::string users_entry = entry_for(env.home() / "Old" / "Korvalent.app") + "Hidden=true\n";
    std::filesystem::create_directories(users_file.parent_path());
    ASSERT_TRUE(os::write_file(users_file, users_entry));
    std::filesystem::create_directories(row.entry.parent_path());
    // create_symlink fails when the path already exists, so whatever an earlier row left is
    // removed first.
    std::filesystem::remove(row.entry);
    std::filesystem::create_symlink(users_file, row.entry);
    // Each row sets the mark on its own. This covers both a first start-at-login entry and one the
    // app wrote earlier.
    std::filesystem::remove(written_mark);
    if (row.written_before) ASSERT_TRUE(os::write_file(written_mark, ""));

    // Calls the keep function that belongs to the entry this row names.
    ASSERT_TRUE(row.entry == launcher() ? app::keep_launcher_entry(site_of(bundle))
                                        : app::keep_autostart_entry(site_of(bundle)));
    // Still a link with the same target, and the target's text is unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(row.entry));
    EXPECT_EQ(std::filesystem::read_symlink(row.entry), users_file);
    EXPECT_EQ(slurp(users_file), users_entry);
  }
  // An entry is there: if the user takes it away later, it stays away.
  EXPECT_TRUE(std::filesystem::exists(written_mark));
}

// The launcher entry is written when it is missing or names another folder
// (its Exec= is the app's own for that folder); one the user made their own
// stays as it is. {entry:old} and {entry:new} are the whole entries the app
// writes for the bundle before and after it moved, {bundle:old} its old
// folder.
TEST_F(DesktopEntries, TheLauncherEntryIsWrittenOnlyWhenMissingOrNamingAnotherFolder) {
  struct Row {
    const char* name;
    std::optional<std::string> before;  // absent: no entry
    std::string after;
  } rows[] = {
      {"missing", std::nullopt, "{entry:new}"},
      {"the app's, for the old folder", "{entry:old}", "{entry:new}"},
      {"the app's, a line added by the user", "{entry:new}Keywords=agents;\n", "{entry:new}Keywords=agents;\n"},
      {"a wrapper the user wrote", "[Desktop Entry]\nExec=sh -c \"sleep 20; exec '{bundle:old}/korvalent-desktop'\"\n",
       "[Desktop Entry]\nExec=sh -c \"sleep 20; exec '{bundle:old}/korvalent-desktop'\"\n"},
  };
  const auto old_bundle = bundle_in("Applications");
  const auto new_bundle = bundle_in("Elsewhere");
  // Replaces every occurrence of each mark with the text it stands for, searching again after each
  // replacement.
  auto filled = [&](std::string text) {
    const std::pair<std::string, std::string> marks[] = {
        {"{entry:old}", entry_for(old_bundle)},
        {"{entry:new}", entry_for(new_bundle)},
        {"{bundle:old}", old_bundle.string()},
    };
    for (const auto& [mark, value] : marks)
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from its own before state; remove of a missing file returns false rather
    // than failing.
    std::filesystem::remove(launcher());
    if (row.before) {
      std::filesystem::create_directories(launcher().parent_path());
      ASSERT_TRUE(os::write_file(launcher(), filled(*row.before)));
    }
    // The rows show that only a missing entry, or the app's own entry for the old folder, is
    // rewritten. An entry that names the new folder but has a line added by the user stays as it
    // is. So does a wrapper Exec that runs the old folder's program.
    ASSERT_TRUE(app::keep_launcher_entry(site_of(new_bundle)));
    EXPECT_EQ(slurp(launcher()), filled(row.after));
  }
}

TEST_F(DesktopEntries, StartAtLoginIsWrittenOnceAndTheUsersChoiceStands) {
  auto bundle = bundle_in("Applications");
  ASSERT_TRUE(app::keep_autostart_entry(site_of(bundle)));
  EXPECT_EQ(slurp(autostart()), entry_for(bundle));

  // Moved with the bundle while it is there.
  auto moved = bundle_in("Elsewhere");
  ASSERT_TRUE(app::keep_autostart_entry(site_of(moved)));
  EXPECT_EQ(slurp(autostart()), entry_for(moved));

  // Turned off in the desktop's settings: left as it is.
  const std::string disabled = entry_for(moved) + "Hidden=true\n";
  ASSERT_TRUE(os::write_file(autostart(), disabled));
  // Kept with the old bundle while switched off: even an entry naming another folder is not
  // touched.
  ASSERT_TRUE(app::keep_autostart_entry(site_of(bundle)));
  EXPECT_EQ(slurp(autostart()), disabled);

  // Deleted: not brought back.
  std::filesystem::remove(autostart());
  // The written mark is still there, so a missing entry is taken as deleted by the user and not
  // created again.
  ASSERT_TRUE(app::keep_autostart_entry(site_of(moved)));
  EXPECT_FALSE(std::filesystem::exists(autostart()));
}

// What the start-at-login entry says after the app kept it, from what the user
// left there. In the texts, {exec:old} and {icon:old} stand for the lines the
// app wrote for the bundle before it moved, {exec:new} and {icon:new} for
// those of the bundle now, {entry:new} for the whole entry it writes.
TEST_F(DesktopEntries, StartAtLoginKeepsTheUsersSwitchAndLines) {
  struct Row {
    const char* name;
    std::optional<std::string> before;  // absent: no entry
    bool written_before;                // the app wrote one earlier
    std::optional<std::string> after;   // absent: still no entry
  };
  // The app's entry for the old folder, as placeholder lines that lines_of expands.
  const std::string app_entry = "[Desktop Entry]\nType=Application\nName=Korvalent\n{exec:old}\n{icon:old}\n";
  // The rows show these rules. Hidden=true, or X-GNOME-Autostart-enabled set to false or 0, leaves
  // the whole entry alone. This holds with spaces around the equals sign and with CRLF lines. The
  // last value of a key counts, and only keys in the [Desktop Entry] group count, never in
  // comments. An entry that is switched on and names the old folder gets only its Exec and Icon
  // lines replaced, keeping the line endings and a missing last line break. An Exec the user wrote
  // is kept. A missing Exec line is added after the group header. A file without the group is
  // replaced by the app's entry.
  const Row rows[] = {
      {"first start", std::nullopt, false, "{entry:new}"},
      {"deleted by the user", std::nullopt, true, std::nullopt},
      {"Hidden=true", app_entry + "Hidden=true\n", true, app_entry + "Hidden=true\n"},
      {"GNOME's switch off", app_entry + "X-GNOME-Autostart-enabled=false\n", true,
       app_entry + "X-GNOME-Autostart-enabled=false\n"},
      {"GNOME's switch off, spaced, in CRLF lines",
       "[Desktop Entry]\r\n{exec:old}\r\nX-GNOME-Autostart-enabled = false \r\n", true,
       "[Desktop Entry]\r\n{exec:old}\r\nX-GNOME-Autostart-enabled = false \r\n"},
      {"GNOME's switch off written as 0", app_entry + "X-GNOME-Autostart-enabled=0\n", true,
       app_entry + "X-GNOME-Autostart-enabled=0\n"},
      {"switched off before the app ever wrote it", app_entry + "Hidden=true\n", false, app_entry + "Hidden=true\n"},
      {"switched back on: the last value counts", app_entry + "Hidden=true\nHidden=false\n", true,
       "[Desktop Entry]\nType=Application\nName=Korvalent\n{exec:new}\n{icon:new}\nHidden=true\nHidden=false\n"},
      {"GNOME's switch on", app_entry + "X-GNOME-Autostart-enabled=true\n", true,
       "[Desktop Entry]\nType=Application\nName=Korvalent\n{exec:new}\n{icon:new}\nX-GNOME-Autostart-enabled=true\n"},
      {"a switch in another group is not the entry's",
       app_entry + "[Desktop Action quit]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", true,
       "[Desktop Entry]\nType=Application\nName=Korvalent\n{exec:new}\n{icon:new}\n"
       "[Desktop Action quit]\nHidden=true\nX-GNOME-Autostart-enabled=false\n"},
      {"a switch in a comment is not a switch", app_entry + "# Hidden=true\n", true,
       "[Desktop Entry]\nType=Application\nName=Korvalent\n{exec:new}\n{icon:new}\n# Hidden=true\n"},
      {"moved: the user's lines stay, only the app's follow",
       "# mine\n[Desktop Entry]\nName=My agents\n{exec:old}\nIcon=/home/me/face.png\nX-GNOME-Autostart-Delay=20\n"
       "[Desktop Action quit]\nExec=true\n",
       true,
       "# mine\n[Desktop Entry]\nName=My agents\n{exec:new}\nIcon=/home/me/face.png\nX-GNOME-Autostart-Delay=20\n"
       "[Desktop Action quit]\nExec=true\n"},
      {"moved, in CRLF lines and without a last line break", "[Desktop Entry]\r\n{icon:old}\r\n{exec:old}", true,
       "[Desktop Entry]\r\n{icon:new}\r\n{exec:new}"},
      {"moved, a wrapper the user wrote: as it is",
       "[Desktop Entry]\nExec=sh -c \"sleep 20; exec '{bundle:old}/korvalent-desktop'\"\n{icon:old}\n", true,
       "[Desktop Entry]\nExec=sh -c \"sleep 20; exec '{bundle:old}/korvalent-desktop'\"\n{icon:old}\n"},
      {"moved, the app's program written unquoted by the user: as it is",
       "[Desktop Entry]\nExec={bundle:old}/korvalent-desktop --quiet\n", true,
       "[Desktop Entry]\nExec={bundle:old}/korvalent-desktop --quiet\n"},
      {"nothing moved: as it is", "[Desktop Entry]\nName=My agents\n{exec:new}\nIcon=/home/me/face.png\n", true,
       "[Desktop Entry]\nName=My agents\n{exec:new}\nIcon=/home/me/face.png\n"},
      {"without an Exec line: one added", "[Desktop Entry]\r\nName=My agents\r\n", true,
       "[Desktop Entry]\r\n{exec:new}\r\nName=My agents\r\n"},
      {"without a [Desktop Entry] group: the app's", "Name=My agents\n", true, "{entry:new}"},
  };
  const auto old_bundle = bundle_in("Applications");
  const auto new_bundle = bundle_in("Elsewhere");
  // Same expansion as in the launcher test, with marks for single lines as well as whole entries.
  auto lines_of = [&](std::string text) {
    const std::pair<std::string, std::string> marks[] = {
        {"{exec:old}", "Exec=\"" + old_bundle.string() + "/korvalent-desktop\""},
        {"{icon:old}", "Icon=" + old_bundle.string() + "/korvalent.png"},
        {"{exec:new}", "Exec=\"" + new_bundle.string() + "/korvalent-desktop\""},
        {"{icon:new}", "Icon=" + new_bundle.string() + "/korvalent.png"},
        {"{entry:new}", entry_for(new_bundle)},
        {"{bundle:old}", old_bundle.string()},
    };
    for (const auto& [mark, line] : marks)
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), line);
    return text;
  };
  const auto written_mark = env.app_dir() / "autostart-entry-written";
  // A before file is dated a year back, so an unchanged time at the end proves it was not written
  // again.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const auto& row : rows) {
    std::filesystem::remove(autostart());
    std::filesystem::remove(written_mark);
    std::filesystem::create_directories(autostart().parent_path());
    std::filesystem::create_directories(env.app_dir());
    if (row.before) {
      ASSERT_TRUE(os::write_file(autostart(), lines_of(*row.before)));
      std::filesystem::last_write_time(autostart(), long_ago);
    }
    if (row.written_before) {
      ASSERT_TRUE(os::write_file(written_mark, ""));
    }

    ASSERT_TRUE(app::keep_autostart_entry(site_of(new_bundle))) << row.name;
    // Once there is an entry, its absence later is the user's choice.
    EXPECT_EQ(std::filesystem::exists(written_mark), row.written_before || row.after.has_value()) << row.name;
    if (!row.after) {
      // symlink_status makes a dangling link count as present, so the check would catch one too.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(autostart()))) << row.name;
      continue;
    }
    EXPECT_EQ(slurp(autostart()), lines_of(*row.after)) << row.name;
    // An entry that says what it should is not written again.
    if (row.before && lines_of(*row.before) == lines_of(*row.after)) {
      EXPECT_EQ(std::filesystem::last_write_time(autostart()), long_ago) << row.name;
    }
  }
}

// Exec wraps the path in double quotes and puts a backslash before each double quote, $, backtick
// and backslash in it. The desktop-entry format then doubles every backslash, and Exec also
// doubles % because a single % starts a field code. Icon gets only the doubled backslashes. For
// example a"b becomes a\\"b in Exec, back\slash becomes four backslashes in Exec and two in Icon,
// and 100% becomes 100%% in Exec but stays 100% in Icon.
TEST_F(DesktopEntries, ExecQuotesWhatAShellOrTheFormatWouldReadOtherwise) {
  struct Case {
    const char* folder;
    const char* exec;
    const char* icon;
  } cases[] = {
      {"My Apps", "\"{home}/My Apps/Korvalent.app/korvalent-desktop\"", "{home}/My Apps/Korvalent.app/korvalent.png"},
      {"100%", "\"{home}/100%%/Korvalent.app/korvalent-desktop\"", "{home}/100%/Korvalent.app/korvalent.png"},
      {"a\"b$c`d", "\"{home}/a\\\\\"b\\\\$c\\\\`d/Korvalent.app/korvalent-desktop\"",
       "{home}/a\"b$c`d/Korvalent.app/korvalent.png"},
      {"back\\slash", "\"{home}/back\\\\\\\\slash/Korvalent.app/korvalent-desktop\"",
       "{home}/back\\\\slash/Korvalent.app/korvalent.png"},
  };
  auto with_home = [&](std::string text) {
    const std::string home = env.home().string();
    // Replaces each {home}, which is 6 characters long, with the test home's path.
    for (size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home);
    return text;
  };
  for (const auto& c : cases) {
    auto entry = app::desktop_entry_for(bundle_in(c.folder));
    ASSERT_TRUE(entry) << c.folder << ": " << entry.error();
    // Searched with the line breaks around it, so the whole line must match and not just a part of
    // it.
    EXPECT_NE(entry->find("\nExec=" + with_home(c.exec) + "\n"), std::string::npos) << c.folder << "\n" << *entry;
    EXPECT_NE(entry->find("\nIcon=" + with_home(c.icon) + "\n"), std::string::npos) << c.folder << "\n" << *entry;
  }
  // A folder name with a line break cannot be written into an entry line, and no entry is made.
  EXPECT_FALSE(app::desktop_entry_for(bundle_in("line\nbreak")));
}

TEST_F(DesktopEntries, TheEntryNamesTheWindowsClassSoTheDesktopGroupsThemWithIt) {
  // The entry a release ships, and one that names another class.
  auto shipped = bundle_in("Applications");
  // One bundle gets the entry from the source tree's packaging folder. The other gets the test's
  // entry plus a StartupWMClass naming another class.
  std::filesystem::copy_file(testing::source_dir() / "packaging/korvalent.desktop", shipped / "korvalent.desktop",
                             std::filesystem::copy_options::overwrite_existing);
  auto other = bundle_in("Elsewhere");
  std::ofstream(other / "korvalent.desktop", std::ios::app) << "StartupWMClass=korvalent-window-host\n";
  for (const auto& bundle : {shipped, other}) {
    auto entry = app::desktop_entry_for(bundle);
    ASSERT_TRUE(entry) << entry.error();
    // In both entries, StartupWMClass is the build's bundle id and the other class is gone.
    EXPECT_NE(entry->find(std::string("\nStartupWMClass=") + build_settings::kBundleId + "\n"), std::string::npos)
        << bundle << "\n" << *entry;
    EXPECT_EQ(entry->find("korvalent-window-host"), std::string::npos) << *entry;
  }
}

TEST_F(DesktopEntries, RemovingTakesTheEntriesAndNotWhatALinkNames) {
  auto bundle = bundle_in("Applications");
  ASSERT_TRUE(app::keep_launcher_entry(site_of(bundle)));
  ASSERT_TRUE(app::keep_autostart_entry(site_of(bundle)));
  auto users_file = env.home() / "notes.txt";
  std::ofstream(users_file) << "mine";
  std::filesystem::remove(autostart());
  // The start-at-login name becomes a link to a user's file, to show that removal takes the link
  // and leaves its target.
  std::filesystem::create_symlink(users_file, autostart());

  auto removed = app::remove_desktop_entries("com.korvalent.desktop", env.app_dir());
  ASSERT_TRUE(removed) << removed.error();
  // The removed paths are returned in order, launcher first. A second removal finds nothing and
  // returns an empty list.
  EXPECT_EQ(*removed, (std::vector<std::filesystem::path>{launcher(), autostart()}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(launcher())));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(autostart())));
  EXPECT_EQ(slurp(users_file), "mine");
  EXPECT_EQ(app::remove_desktop_entries("com.korvalent.desktop", env.app_dir()), std::vector<std::filesystem::path>{});

  // A later install adds itself to the programs started at login again.
  ASSERT_TRUE(app::keep_autostart_entry(site_of(bundle)));
  EXPECT_EQ(slurp(autostart()), entry_for(bundle));
}

}  // namespace
}  // namespace korvalent::core
