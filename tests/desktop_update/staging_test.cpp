/*
 * Tests the folder an update is staged in. StagingFolder::create makes a hidden folder beside the
 * bundle, named after the bundle plus a suffix. The object owns that folder and deletes it, with
 * its contents, when destroyed, and a move hands that ownership to the new object.
 * find_leftover_staging picks out folders a crashed run left behind by the shape of their names,
 * and remove_staging_folders deletes them without following links. Each test checks that the live
 * bundle's one file is never touched.
 */
#include "desktop_update/staging.h"

#include <gtest/gtest.h>

#include "platform/os/files.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

using testing::names_in;
using testing::slurp;

// Members initialise in declaration order, so temp must come before apps and apps before bundle,
// each path being built from the one above it.
struct StagingFixture : ::testing::Test {
  testing::TempDir temp;
  std::filesystem::path apps = temp.path() / "Applications";
  std::filesystem::path bundle = apps / "Korvalent.app";

  void SetUp() override {
    std::filesystem::create_directories(bundle);
    // The content "running" is read back after each cleanup to prove the live bundle survived.
    ASSERT_TRUE(os::write_file(bundle / "korvalent-desktop", "running"));
  }
};

TEST_F(StagingFixture, AFolderBesideTheBundleThatGoesWithItsOwner) {
  std::filesystem::path seen;
  {
    // The folder goes in the bundle's parent directory, and the second argument supplies the name
    // used in the hidden prefix.
    auto staging = StagingFolder::create(bundle, "Korvalent.app");
    ASSERT_TRUE(staging) << staging.error();
    seen = staging->path();
    // The staging path comes back in resolved form, so its parent is compared with the canonical
    // Applications path rather than with apps as spelled.
    EXPECT_EQ(seen.parent_path(), std::filesystem::canonical(apps));
    EXPECT_TRUE(seen.filename().string().starts_with(".Korvalent.app.update-")) << seen;
    // A file inside proves that removal is recursive, not a removal of an empty directory only.
    ASSERT_TRUE(os::write_file(seen / "release.tar.gz", "partial"));
    StagingFolder moved = std::move(*staging);
    EXPECT_EQ(moved.path(), seen);
    // Moving must neither delete the folder nor change its path; only the destruction of the last
    // owner removes it.
    EXPECT_TRUE(std::filesystem::exists(seen)) << "a move hands the folder on";
  }
  // Both objects were destroyed at the closing brace, and the folder went with its single owner.
  EXPECT_FALSE(std::filesystem::exists(seen));
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"});
}

TEST_F(StagingFixture, LeftoversAreRecognisedByNameAndLinksAreNotFollowed) {
  // What a crash in the middle of an update leaves: a download, an unpacked copy.
  {
    auto staging = StagingFolder::create(bundle, "Korvalent.app");
    ASSERT_TRUE(staging) << staging.error();
    // An unpacked copy and a partial download, as a run interrupted mid-update would leave them.
    std::filesystem::create_directories(staging->path() / "unpacked" / "Korvalent.app");
    ASSERT_TRUE(os::write_file(staging->path() / "release.tar.gz", "half"));
    // Kept as a crash would leave it: renamed away from the object's care.
    std::filesystem::rename(staging->path(), apps / ".Korvalent.app.update-crash1");
  }
  // A link named like a staging folder, pointing at something precious.
  auto precious = temp.path() / "precious";
  std::filesystem::create_directories(precious);
  ASSERT_TRUE(os::write_file(precious / "keep.txt", "mine"));
  // A link named like a leftover: it must be removed as a link, with its target's contents left in
  // place.
  std::filesystem::create_directory_symlink(precious, apps / ".Korvalent.app.update-link01");
  // A plain file with a matching name also counts as a leftover, and it is absent from the
  // expected names below.
  ASSERT_TRUE(os::write_file(apps / ".Korvalent.app.update-file01", "stray"));
  // Names that only look alike.
  for (const char* name : {".Korvalent.app.update-toolong1", ".Korvalent.app.update-", ".Other.app.update-abcdef",
                           "Korvalent.app.update-abcdef", ".korvalent-update-probe-12", "notes.txt"})
    ASSERT_TRUE(os::write_file(apps / name, "keep"));

  // The search only collects matches, and a separate call deletes them.
  remove_staging_folders(find_leftover_staging(apps, "Korvalent.app"));

  // Among these cases, the six-character suffixes crash1, link01 and file01 are removed, while an
  // empty suffix, an eight-character suffix, another bundle's prefix, a missing leading dot and
  // unrelated names all stay.
  EXPECT_EQ(names_in(apps),
            (std::vector<std::string>{".Korvalent.app.update-", ".Korvalent.app.update-toolong1",
                                      ".Other.app.update-abcdef", ".korvalent-update-probe-12", "Korvalent.app",
                                      "Korvalent.app.update-abcdef", "notes.txt"}));
  EXPECT_EQ(slurp(bundle / "korvalent-desktop"), "running");
  // Had removal followed the link, keep.txt would be gone.
  EXPECT_EQ(slurp(precious / "keep.txt"), "mine") << "the link's target was followed";
}

TEST_F(StagingFixture, ABundleWithoutAFolderHasNoPlaceForOne) {
  // A bare relative name has an empty parent_path, so there is no directory to create the folder
  // in.
  auto refused = StagingFolder::create("Korvalent.app", "Korvalent.app");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to determine updater package extract path.");
}

}  // namespace
}  // namespace korvalent::desktop_update
