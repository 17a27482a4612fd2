/*
 * Installs a release archive: install_bundle extracts it into an "unpacked" folder inside the
 * staging folder, has check_unpacked confirm it holds only the bundle folder with an executable
 * main binary, flushes it to disk, then exchanges it with the live bundle path. Each check returns
 * before the exchange, so the live bundle is touched only by that last call.
 */
#include "desktop_update/install.h"

#include "platform/os/archive.h"
#include "platform/os/files.h"

namespace korvalent::desktop_update {
namespace {

// Exactly the bundle folder, holding its executable.
Status check_unpacked(const std::filesystem::path& unpacked, const ReleaseTarget& target) {
  std::error_code ec;
  // Read errors land in ec and end the loop, so ec is tested after it; any entry not named as the
  // bundle fails at once.
  for (const auto& entry : std::filesystem::directory_iterator(unpacked, ec))
    if (entry.path().filename() != target.bundle_name)
      return fail("invalid updater binary format: the archive holds " + os::display(entry.path().filename()) +
                  " beside " + target.bundle_name);
  if (ec) return fail("cannot read the unpacked update: " + ec.message());
  auto bundle = unpacked / target.bundle_name;
  // symlink_status does not follow links, so a symlinked bundle folder or executable is refused.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(bundle)))
    return fail("invalid updater binary format: the archive holds no " + target.bundle_name + " folder");
  auto executable = std::filesystem::symlink_status(bundle / target.executable_path, ec);
  if (!std::filesystem::is_regular_file(executable) ||
      (executable.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
    return fail("binary for the current target not found in the archive");
  return {};
}

}  // namespace

Status install_bundle(const std::filesystem::path& archive, const StagingFolder& staging,
                      const std::filesystem::path& bundle, const ReleaseTarget& target) {
  // Refuses an empty path, a root such as "/", or a bare name with no parent folder.
  if (!bundle.has_relative_path() || !bundle.has_parent_path())
    return fail("Failed to determine updater package extract path.");
  // Beside the archive, in the folder that goes when the update ends either way.
  const auto unpacked = staging.path() / "unpacked";
  std::error_code ec;
  // An existing folder gives false with no error code; that case is reported rather than reusing
  // the folder.
  if (!std::filesystem::create_directory(unpacked, ec))
    return fail("Failed to write the update: " + (ec ? os::error_text(ec) : "the folder exists"));
  if (auto done = os::extract_tar_gz(archive, unpacked); !done) return done;
  if (auto checked = check_unpacked(unpacked, target); !checked) return checked;
  // The new copy reaches the disk before its name does.
  if (auto flushed = os::sync_file_system(unpacked); !flushed)
    return fail("Failed to write the update: " + flushed.error());
  if (auto swapped = os::exchange(unpacked / target.bundle_name, bundle); !swapped)
    return fail("Failed to replace " + os::display(bundle) + ": " + swapped.error());
  return {};
}

}  // namespace korvalent::desktop_update
