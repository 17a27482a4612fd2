/*
 * Installs an update archive. It unpacks the archive into a hidden temporary folder beside the
 * bundle, checks that the folder holds exactly the bundle folder with its executable, syncs it to
 * disk, then exchanges it with the running bundle in one step. Staging owns the temporary folder
 * and removes it on every exit, so after a successful exchange it deletes the old copy that was
 * moved into it.
 */
#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/archive.h"
#include "platform/files.h"

namespace korvalent::desktop_update {
namespace {

// The unpacking folder beside the bundle; removed with whatever it holds
// (the new copy on failure, the old one after the exchange).
class Staging {
 public:
  ~Staging() {
    // An empty path means create never succeeded, so there is nothing to remove.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // A destructor cannot return an error, so a failed removal is only reported on stderr.
    if (ec)
      std::fprintf(stderr, "Korvalent could not remove %s after an update: %s\n", files::display(path_).c_str(),
                   ec.message().c_str());
  }
  Status create(const std::filesystem::path& folder, const std::string& bundle_name) {
    // Example: for bundle name "X", mkdtemp turns the pattern into ".X.update-" plus six unique
    // characters and creates that folder; the leading dot hides it.
    std::string pattern = (folder / ("." + bundle_name + ".update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      return fail("Korvalent cannot write to the folder it lives in (" + files::display(folder) +
                  "): " + std::strerror(errno));
    path_ = pattern;
    return {};
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Exactly the bundle folder, holding its executable.
Status check_unpacked(const std::filesystem::path& staging, const ReleaseTarget& target) {
  std::error_code ec;
  // Any entry other than the bundle's own name fails the check, so an archive with extra top-level
  // files is refused.
  for (const auto& entry : std::filesystem::directory_iterator(staging, ec))
    if (entry.path().filename() != target.bundle_name)
      return fail("invalid updater binary format: the archive holds " + files::display(entry.path().filename()) +
                  " beside " + target.bundle_name);
  // A failure to open or read the folder leaves the loop empty, so ec is checked after the loop.
  if (ec) return fail("cannot read the unpacked update: " + ec.message());
  auto bundle = staging / target.bundle_name;
  // symlink_status keeps a symlink with the bundle's name from passing as the folder.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(bundle)))
    return fail("invalid updater binary format: the archive holds no " + target.bundle_name + " folder");
  struct stat executable {};
  // lstat likewise refuses a symlinked executable. The executable must be a regular file with the
  // owner's execute bit set.
  if (::lstat((bundle / target.executable_path).c_str(), &executable) != 0 || !S_ISREG(executable.st_mode) ||
      !(executable.st_mode & S_IXUSR))
    return fail("binary for the current target not found in the archive");
  return {};
}

// The new copy reaches the disk before its name does.
Status flush(const std::filesystem::path& staging) {
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  // syncfs flushes the whole file system that holds the staging folder. errno is saved before
  // close can overwrite it.
  int synced = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0) return fail(std::strerror(err));
  return {};
}

}  // namespace

Status install_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& bundle,
                      const ReleaseTarget& target) {
  // Example: "/" has no relative part, and "X" has no parent, so both are refused before anything
  // is created.
  if (!bundle.has_relative_path() || !bundle.has_parent_path())
    return fail("Failed to determine updater package extract path.");
  // Unpacking refuses links on its path, so the folder is named without any.
  std::error_code ec;
  // canonical also requires the parent folder to exist, so a missing folder fails here.
  auto folder = std::filesystem::canonical(bundle.parent_path(), ec);
  if (ec)
    return fail("Korvalent cannot write to the folder it lives in (" + files::display(bundle.parent_path()) +
                "): " + ec.message());

  // Staging is declared before the steps, so every early return below removes the staging folder.
  Staging staging;
  if (auto created = staging.create(folder, target.bundle_name); !created) return created;
  if (auto unpacked = archive::extract_tar_gz(archive, staging.path()); !unpacked) return unpacked;
  if (auto checked = check_unpacked(staging.path(), target); !checked) return checked;
  if (auto flushed = flush(staging.path()); !flushed) return fail("Failed to write the update: " + flushed.error());
  // The target is the canonical parent plus the bundle's own name. After the exchange the old
  // bundle sits at the staging path and is removed with it.
  if (auto swapped = files::exchange(staging.path() / target.bundle_name, folder / bundle.filename()); !swapped)
    return fail("Failed to replace " + files::display(bundle) + ": " + swapped.error());
  return {};
}

}  // namespace korvalent::desktop_update
