/*
 * Creates, owns and removes the staging folders beside the bundle, and finds the ones earlier runs
 * left. create makes a uniquely named folder in the bundle's canonical parent, using a prefix
 * built from the bundle name. A StagingFolder holds that path alone and deletes the tree when
 * destroyed or assigned over. find_leftover_staging matches entries by the same prefix plus the
 * length of the unique suffix.
 */
#include "desktop_update/staging.h"

#include <cstdio>
#include <utility>

#include "platform/os/files.h"

namespace korvalent::desktop_update {
namespace {

// The random part create_unique_directory appends.
constexpr std::size_t kUniqueChars = 6;

// For "Korvalent.app" the prefix is ".Korvalent.app.update-".
std::string staging_prefix(const std::string& bundle_name) { return "." + bundle_name + ".update-"; }

bool is_staging_name(const std::string& name, const std::string& bundle_name) {
  const std::string prefix = staging_prefix(bundle_name);
  // Both the prefix and the exact length must match, so a name with a longer or shorter suffix
  // after the prefix is left alone.
  return name.size() == prefix.size() + kUniqueChars && name.starts_with(prefix);
}

// remove_all never follows a link: one at `path` goes as a link, and links
// inside a folder are removed, not descended into.
void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing; it is only reported.
  std::filesystem::remove_all(path, ec);
  if (ec)
    std::fprintf(stderr, "Korvalent could not remove %s after an update: %s\n", os::display(path).c_str(),
                 os::error_text(ec).c_str());
}

}  // namespace

Result<StagingFolder> StagingFolder::create(const std::filesystem::path& bundle, const std::string& bundle_name) {
  // A root path or a bare relative name has no folder to stage in.
  if (!bundle.has_relative_path() || !bundle.has_parent_path())
    return fail("Failed to determine updater package extract path.");
  std::error_code ec;
  // canonical resolves links in the parent and fails when it does not exist, so the staging path
  // is built on a link-free folder.
  auto folder = std::filesystem::canonical(bundle.parent_path(), ec);
  if (ec)
    return fail("Korvalent cannot write to the folder it lives in (" + os::display(bundle.parent_path()) +
                "): " + os::error_text(ec));
  auto made = os::create_unique_directory(folder, staging_prefix(bundle_name));
  if (!made)
    return fail("Korvalent cannot write to the folder it lives in (" + os::display(folder) + "): " + made.error());
  return StagingFolder(std::move(*made));
}

// The source is left empty, so its destructor removes nothing.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    // The folder this object held goes first; a self-move is skipped so it never deletes its own
    // folder.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

StagingFolder::~StagingFolder() { remove(); }

void StagingFolder::remove() {
  if (!path_.empty()) remove_tree(path_);
  // An empty path means nothing is owned, and clearing makes a second call do nothing.
  path_.clear();
}

std::vector<std::filesystem::path> find_leftover_staging(const std::filesystem::path& folder,
                                                        const std::string& bundle_name) {
  std::vector<std::filesystem::path> leftovers;
  std::error_code ec;
  // An error opening or stepping the folder ends the scan with what was found so far; a missing
  // folder gives an empty list.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_staging_name(it->path().filename().string(), bundle_name)) leftovers.push_back(it->path());
  return leftovers;
}

void remove_staging_folders(const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) remove_tree(folder);
}

}  // namespace korvalent::desktop_update
