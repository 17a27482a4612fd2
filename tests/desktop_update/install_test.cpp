/*
 * Checks install_bundle, which unpacks a gzip-compressed tar archive staged beside an app bundle
 * and swaps the result in for that bundle. The fixture builds a bundle holding an old executable
 * and resource. It makes archives by running a Python helper on a JSON list of entries and stages
 * each one in a StagingFolder the way a download leaves it. Tests cover a good swap, refused
 * archives that leave the running copy as it was, narrowing of write permissions, truncated
 * archives, an unwritable or missing parent folder and a missing bundle.
 */
#include "desktop_update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

using testing::names_in;
using testing::slurp;

struct InstallFixture : ::testing::Test {
  testing::TempDir temp;
  std::filesystem::path apps = temp.path() / "Applications";
  std::filesystem::path bundle = apps / "Korvalent.app";
  // The target gives the bundle folder name used both for staging and for the install.
  ReleaseTarget target = release_target("korvalent-desktop");

  // Known old contents let expect_untouched tell whether a failed install changed anything.
  void SetUp() override {
    std::filesystem::create_directories(bundle / "resources");
    ASSERT_TRUE(os::write_file(bundle / "korvalent-desktop", "old executable"));
    ASSERT_TRUE(os::write_file(bundle / "resources" / "old.txt", "old"));
  }

  // A tar archive made by the test helper from a JSON list of entries.
  std::vector<uint8_t> tar(const Json& entries, bool gzip = true) {
    auto out = temp.path() / "archive.tar";
    auto spec = temp.path() / "entries.json";
    EXPECT_TRUE(os::write_file(spec, entries.dump()));
    std::string script = (testing::source_dir() / "tests/support/make_tar.py").string();
    // The helper reads the entries on standard input; $2 is left unquoted so that an empty string
    // adds no argument, and only --plain turns compression off.
    auto made = os::run({"sh", {"-c", "exec \"$0\" \"$1\" $2 <\"$3\"", script, out.string(),
                                     gzip ? "" : "--plain", spec.string()}});
    EXPECT_TRUE(made && made->status.success());
    auto text = slurp(out);
    return {text.begin(), text.end()};
  }

  // The archive staged beside `at` as a download leaves it, then installed;
  // the staging folder goes when this returns, as it does after a run.
  Status install(const std::vector<uint8_t>& archive, const std::filesystem::path& at) {
    // Created beside `at` and removed when `staging` leaves scope at the return.
    auto staging = StagingFolder::create(at, target.bundle_name);
    if (!staging) return fail(staging.error());
    auto file = staging->path() / "release.tar.gz";
    if (auto written = os::write_file(file, std::string(archive.begin(), archive.end())); !written)
      return written;
    return install_bundle(file, *staging, at, target);
  }

  // Only the bundle in its parent and its old contents intact: no staging folder is left and
  // nothing was half swapped.
  void expect_untouched() {
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"});
    EXPECT_EQ(slurp(bundle / "korvalent-desktop"), "old executable");
    EXPECT_EQ(slurp(bundle / "resources" / "old.txt"), "old");
  }
};

// Each helper returns one JSON entry in the form make_tar.py reads, with modes written as given.
Json file(const std::string& name, const std::string& data, int mode = 0644) {
  return {{"name", name}, {"type", "file"}, {"data", data}, {"mode", mode}};
}
Json dir(const std::string& name, int mode = 0755) { return {{"name", name}, {"type", "dir"}, {"mode", mode}}; }
// A symbolic link's target is relative to its own folder, while a hard link's target names another
// archive entry from the archive root.
Json link(const std::string& name, const std::string& target, const char* type = "symlink") {
  return {{"name", name}, {"type", type}, {"target", target}};
}

// Covers each kind of entry: the symbolic link reads through to new.txt, the hard link is listed
// under its own name, the executable keeps mode 0755, and only the bundle remains in Applications
// afterwards.
TEST_F(InstallFixture, AGoodArchiveSwapsInAndLeavesNothingBeside) {
  auto archive = tar(Json::array({dir("Korvalent.app/"), file("Korvalent.app/korvalent-desktop", "new executable", 0755),
                                  dir("Korvalent.app/resources/"), file("Korvalent.app/resources/new.txt", "new"),
                                  link("Korvalent.app/resources/current", "new.txt"),
                                  link("Korvalent.app/resources/same", "Korvalent.app/resources/new.txt", "hardlink")}));
  auto installed = install(archive, bundle);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Korvalent.app"});
  EXPECT_EQ(slurp(bundle / "korvalent-desktop"), "new executable");
  EXPECT_EQ(names_in(bundle / "resources"), (std::vector<std::string>{"current", "new.txt", "same"}));
  EXPECT_EQ(slurp(bundle / "resources" / "current"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((bundle / "korvalent-desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "executable bits are kept";
}

// Links are followed through earlier links: in the chain case a/here resolves to a, so
// here/../../.. climbs from a to the bundle folder, then to the archive root, then out of it. The
// executable must be a regular file with execute bits at the exact expected name, and the archive
// must hold the bundle folder alone.
TEST_F(InstallFixture, BadArchivesAreRefusedAndTheRunningCopyStays) {
  const Json exe = file("Korvalent.app/korvalent-desktop", "new", 0755);
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    std::string error;
  } cases[] = {
      {"path traversal", tar(Json::array({exe, file("Korvalent.app/../../evil", "x")})),
       "the archive entry \"Korvalent.app/../../evil\" would be written outside the app folder"},
      {"absolute path", tar(Json::array({exe, file(temp.path().string() + "/evil", "x")})),
       "the archive entry \"" + temp.path().string() + "/evil\" would be written outside the app folder"},
      {"absolute symbolic link", tar(Json::array({exe, link("Korvalent.app/etc", "/etc")})),
       "the archive link \"Korvalent.app/etc\" points outside the app folder"},
      {"escaping symbolic link", tar(Json::array({exe, link("Korvalent.app/up", "../../..")})),
       "the archive link \"Korvalent.app/up\" points outside the app folder"},
      {"escaping chain of links",
       tar(Json::array({exe, dir("Korvalent.app/a/"), link("Korvalent.app/a/here", "."),
                        link("Korvalent.app/a/b", "here/../../..")})),
       "the archive link \"Korvalent.app/a/b\" points outside the app folder"},
      {"escaping hard link", tar(Json::array({exe, link("Korvalent.app/passwd", "../../../../etc/passwd", "hardlink")})),
       "the archive link \"Korvalent.app/passwd\" points outside the app folder"},
      {"writing through a link", tar(Json::array({exe, link("Korvalent.app/x", "."), file("Korvalent.app/x/y", "z")})),
       "could not unpack \"Korvalent.app/x/y\": Cannot extract through symlink " + temp.path().string()},
      {"a device-like entry", tar(Json::array({exe, Json{{"name", "Korvalent.app/pipe"}, {"type", "fifo"}}})),
       "the archive entry \"Korvalent.app/pipe\" is neither a file, a folder nor a link"},
      {"no bundle folder", tar(Json::array({file("korvalent-desktop", "new", 0755)})),
       "invalid updater binary format: the archive holds korvalent-desktop beside Korvalent.app"},
      {"another folder", tar(Json::array({file("Other.app/korvalent-desktop", "new", 0755)})),
       "invalid updater binary format: the archive holds Other.app beside Korvalent.app"},
      {"something beside the bundle", tar(Json::array({exe, file("README", "x")})),
       "invalid updater binary format: the archive holds README beside Korvalent.app"},
      {"empty archive", tar(Json::array()), "invalid updater binary format: the archive holds no Korvalent.app folder"},
      {"no executable", tar(Json::array({file("Korvalent.app/resources/x", "x")})),
       "binary for the current target not found in the archive"},
      {"executable not executable", tar(Json::array({file("Korvalent.app/korvalent-desktop", "new", 0644)})),
       "binary for the current target not found in the archive"},
      {"executable is a link", tar(Json::array({file("Korvalent.app/real", "new", 0755),
                                                link("Korvalent.app/korvalent-desktop", "real")})),
       "binary for the current target not found in the archive"},
      {"plain tar", tar(Json::array({exe}), false), "invalid updater binary format: the archive is not gzip-compressed"},
      {"not an archive", {'h', 'e', 'l', 'l', 'o'}, "invalid updater binary format: Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    auto installed = install(c.archive, bundle);
    ASSERT_FALSE(installed) << c.what;
    // Only the start is compared, since some texts go on with details after the expected part.
    EXPECT_EQ(installed.error().substr(0, c.error.size()), c.error) << c.what;
    expect_untouched();
    // Checks that no escaping entry wrote evil or etc into the temp folder above Applications.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "etc")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "evil")) << c.what;
  }
}

// Write bits for group and others are cleared and the rest kept: 0777 becomes 0755, 0664 becomes
// 0644, and 0600 stays 0600.
TEST_F(InstallFixture, NoOneButTheOwnerMayWriteWhatIsUnpacked) {
  // A release made under umask 000 or 002 carries modes like these.
  struct Case {
    const char* name;
    Json entry;
    std::filesystem::path path;
    unsigned mode;
  } cases[] = {
      {"folder writable by all", dir("Korvalent.app/resources/", 0777), bundle / "resources", 0755},
      {"folder writable by the group", dir("Korvalent.app/resources/lib/", 0775), bundle / "resources/lib", 0755},
      {"executable writable by all", file("Korvalent.app/korvalent-desktop", "new", 0777),
       bundle / "korvalent-desktop", 0755},
      {"file writable by all", file("Korvalent.app/resources/a.txt", "a", 0666), bundle / "resources/a.txt", 0644},
      {"file writable by the group", file("Korvalent.app/resources/b.txt", "b", 0664), bundle / "resources/b.txt",
       0644},
      {"private file", file("Korvalent.app/resources/c.txt", "c", 0600), bundle / "resources/c.txt", 0600},
  };
  Json entries = Json::array({dir("Korvalent.app/", 0777)});
  for (const auto& c : cases) entries.push_back(c.entry);
  auto installed = install(tar(entries), bundle);
  ASSERT_TRUE(installed) << installed.error();
  struct stat st {};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  // Masking with 07777 also takes in the setuid, setgid and sticky bits, so they must be clear
  // too; the bundle folder itself, packed as 0777, ends as 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the bundle folder";
  for (const auto& c : cases) {
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
}

TEST_F(InstallFixture, ATruncatedArchiveIsRefused) {
  auto archive = tar(Json::array({file("Korvalent.app/korvalent-desktop", std::string(200000, 'x'), 0755)}));
  // Cut to half, to 20 bytes short of the end, and to 10 bytes, the size of a bare gzip header;
  // each cut must fail as a bad format and leave the bundle alone.
  for (size_t keep : {archive.size() / 2, archive.size() - 20, size_t{10}}) {
    std::vector<uint8_t> truncated(archive.begin(), archive.begin() + static_cast<long>(keep));
    auto installed = install(truncated, bundle);
    ASSERT_FALSE(installed) << keep;
    EXPECT_TRUE(installed.error().starts_with("invalid updater binary format: ")) << installed.error();
    expect_untouched();
  }
}

TEST_F(InstallFixture, AnUnwritableFolderFailsWithAClearText) {
  // /sys refuses new entries even to root.
  auto archive = tar(Json::array({file("Korvalent.app/korvalent-desktop", "new", 0755)}));
  // The failure names the folder holding the bundle and carries the system's reason after the
  // colon.
  auto installed = install(archive, "/sys/Korvalent.app");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Korvalent cannot write to the folder it lives in (/sys): "))
      << installed.error();
  // A parent that does not exist fails the same check, with the plain system text.
  auto missing = install(archive, temp.path() / "missing" / "Korvalent.app");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Korvalent cannot write to the folder it lives in (" +
                                 (temp.path() / "missing").string() + "): No such file or directory");
}

TEST_F(InstallFixture, AMissingBundleIsNotReplaced) {
  std::filesystem::remove_all(bundle);
  auto archive = tar(Json::array({file("Korvalent.app/korvalent-desktop", "new", 0755)}));
  // With no bundle to replace, the install fails at the swap instead of creating one, and no
  // staging folder is left behind.
  auto installed = install(archive, bundle);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to replace " + bundle.string() + ": No such file or directory");
  EXPECT_TRUE(names_in(apps).empty());
}

}  // namespace
}  // namespace korvalent::desktop_update
