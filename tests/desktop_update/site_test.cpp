/*
 * Tests how an executable's path becomes an update site: resolve_site_of finds the innermost .app
 * folder on the path and classifies it, and UpdateSite turns each kind into a code, an optional
 * action and a detail text. Classification reads the real file system, so the tests build folders
 * under a temp directory and change their permissions. Translocation outranks build output, which
 * in turn outranks a parent that cannot be written.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "desktop_update/site.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

using Kind = UpdateSite::Kind;
using testing::TempDir;

// File names in a folder in iteration order, which the file system does not fix; used only where
// one entry is expected.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

TEST(ResolveSite, ClassifiesExecutablePathsInOrderOfPrecedence) {
  TempDir temp;
  const std::string t = temp.path().string();
  // These parents have to exist and be writable so the cases beneath them come out Installable.
  for (const char* folder : {"Applications/target", "release/target"})
    std::filesystem::create_directories(temp.path() / folder);
  // /sys cannot be written even by root; a missing folder cannot be written either.
  struct Case {
    std::string executable;
    Kind kind;
    std::string bundle;  // carried path, when the kind carries one
  } cases[] = {
      {t + "/Applications/Korvalent.app/korvalent-desktop", Kind::Installable, ""},
      {t + "/Applications/Korvalent.app/Contents/MacOS/korvalent-desktop", Kind::Installable, ""},
      {"/sys/Korvalent.app/korvalent-desktop", Kind::ParentNotWritable, "/sys/Korvalent.app"},
      {t + "/missing/Korvalent.app/korvalent-desktop", Kind::ParentNotWritable, t + "/missing/Korvalent.app"},
      {t + "/AppTranslocation/X/Korvalent.app/korvalent-desktop", Kind::Translocated, ""},
      // Translocation wins over build output and over a missing bundle.
      {t + "/AppTranslocation/target/release/Korvalent.app/korvalent-desktop", Kind::Translocated, ""},
      {"/var/AppTranslocation/korvalent-desktop", Kind::Translocated, ""},
      {t + "/target/release/bundle/macos/Korvalent.app/korvalent-desktop", Kind::BuildOutput,
       t + "/target/release/bundle/macos/Korvalent.app"},
      {t + "/target/x/debug/Korvalent.app/korvalent-desktop", Kind::BuildOutput, t + "/target/x/debug/Korvalent.app"},
      {"/sys/target/debug/Korvalent.app/korvalent-desktop", Kind::BuildOutput, "/sys/target/debug/Korvalent.app"},
      // "release" before "target", or "target" last: not build output.
      {t + "/release/target/Korvalent.app/korvalent-desktop", Kind::Installable, ""},
      {t + "/Applications/target/Korvalent.app/korvalent-desktop", Kind::Installable, ""},
      // Only the bundle's own components count, not those inside it.
      {t + "/Applications/Korvalent.app/target/release/korvalent-desktop", Kind::Installable, ""},
      {t + "/build/korvalent-desktop", Kind::NotAnInstalledApp, ""},
      {t + "/Applications/Korvalent.APP/korvalent-desktop", Kind::NotAnInstalledApp, ""},
      {t + "/Applications/Korvalent.App/korvalent-desktop", Kind::NotAnInstalledApp, ""},
      // Four bytes ending in ".app" are enough.
      {t + "/Applications/.app/korvalent-desktop", Kind::Installable, ""},
      {t + "/Applications/x.ap/korvalent-desktop", Kind::NotAnInstalledApp, ""},
      {t + "/Applications/Korvalent.app.bak/korvalent-desktop", Kind::NotAnInstalledApp, ""},
      {t + "/Applications/Bad\xff.app/korvalent-desktop", Kind::NotAnInstalledApp, ""},
      // The innermost bundle counts.
      {t + "/Outer.app/missing/Inner.app/korvalent-desktop", Kind::ParentNotWritable, t + "/Outer.app/missing/Inner.app"},
  };
  // The table shows these rules. A .app component is matched by exact, case-sensitive suffix: .app
  // alone counts, but .APP, .app.bak and names with an invalid byte do not. Components inside the
  // bundle are ignored. A target component followed, before the bundle, by release or debug marks
  // build output even when the parent cannot be written.
  for (const auto& c : cases) {
    auto site = resolve_site_of(c.executable);
    EXPECT_EQ(site.kind, c.kind) << c.executable;
    // Only ParentNotWritable and BuildOutput carry the bundle path; every other kind leaves it
    // empty.
    EXPECT_EQ(site.bundle.string(), c.bundle) << c.executable;
  }
  // With Applications now present inside Outer.app, the inner bundle's parent exists and is
  // writable, so it becomes Installable; find_bundle still returns the innermost .app.
  std::filesystem::create_directories(temp.path() / "Outer.app" / "Applications");
  auto nested = resolve_site_of(temp.path() / "Outer.app/Applications/Inner.app/korvalent-desktop");
  EXPECT_EQ(nested.kind, Kind::Installable);
  EXPECT_EQ(*find_bundle(temp.path() / "Outer.app/Applications/Inner.app/korvalent-desktop"),
            temp.path() / "Outer.app/Applications/Inner.app");
}

TEST(ResolveSite, LeavesNoProbeFileBesideTheBundle) {
  TempDir temp;
  auto apps = temp.path() / "Applications";
  std::filesystem::create_directories(apps / "Korvalent.app");
  // Checking writability has to leave no test file behind in Applications.
  EXPECT_EQ(resolve_site_of(apps / "Korvalent.app" / "korvalent-desktop").kind, Kind::Installable);
  EXPECT_EQ(entries(apps), std::vector<std::string>{"Korvalent.app"});
}

TEST(ResolveSite, AWriteProtectedParentIsNotWritableForAnOrdinaryUser) {
  // Root writes regardless of folder permission bits, so the case cannot be shown as root.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through folder permissions";
  TempDir temp;
  auto apps = temp.path() / "Applications";
  std::filesystem::create_directories(apps / "Korvalent.app");
  // Read and search on the folder holding the bundle, but no write.
  std::filesystem::permissions(apps, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto site = resolve_site_of(apps / "Korvalent.app" / "korvalent-desktop");
  // Restored before the check so the temp folder can be removed whatever the result.
  std::filesystem::permissions(apps, std::filesystem::perms::owner_all);
  EXPECT_EQ(site.kind, Kind::ParentNotWritable);
}

TEST(ResolveSite, TheRunningTestIsNotAnInstalledApp) {
  // The test binary lives in the build tree, inside no ".app" folder.
  EXPECT_EQ(resolve_site().kind, Kind::NotAnInstalledApp);
}

TEST(UpdateSite, CodesActionsAndDetails) {
  // The shared action text for every kind that moving the app can fix.
  const std::string move = "Move Korvalent into your Applications folder and open it from there.";
  struct Case {
    UpdateSite site;
    std::string code;
    std::optional<std::string> action;
    std::string detail;
  } cases[] = {
      {{Kind::Installable, {}}, "installable", std::nullopt, "Korvalent can update itself."},
      {{Kind::BuildOutput, "/src/target/release/bundle/macos/Korvalent.app"}, "build_output", move,
       "This copy is running from a build folder (/src/target/release/bundle/macos/Korvalent.app), so an update "
       "would be overwritten by the next build."},
      {{Kind::Translocated, {}}, "translocated", move,
       "macOS is running this copy from a temporary read-only location, so it cannot replace itself."},
      {{Kind::ParentNotWritable, "/opt/apps/Korvalent.app"}, "parent_not_writable", move,
       "Korvalent cannot write to the folder it lives in (/opt/apps)."},
      {{Kind::ParentNotWritable, "/Korvalent.app"}, "parent_not_writable", move,
       "Korvalent cannot write to the folder it lives in (/)."},
      {{Kind::ParentNotWritable, "/opt/\xff/Korvalent.app"}, "parent_not_writable", move,
       "Korvalent cannot write to the folder it lives in (/opt/\xef\xbf\xbd)."},
      {{Kind::NotAnInstalledApp, {}}, "not_an_installed_app",
       "Install Korvalent into your Applications folder and open it from there.",
       "This copy is not an installed application, so there is nothing to replace."},
  };
  // The ParentNotWritable detail names the bundle's parent, or / for a bundle at the root, with a
  // byte that is not UTF-8 replaced in the text; Installable has no action, and NotAnInstalledApp
  // gets an install action instead of the move one.
  for (const auto& c : cases) {
    EXPECT_EQ(c.site.code(), c.code);
    EXPECT_EQ(c.site.action(), c.action) << c.code;
    EXPECT_EQ(c.site.detail(), c.detail) << c.code;
  }
}

}  // namespace
}  // namespace korvalent::desktop_update
