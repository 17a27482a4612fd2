#pragma once
// The folder an update is prepared in: beside the bundle, so the exchange is
// a rename on one file system, and named after the app's bundle
// (".Korvalent.app.update-XXXXXX"), so a copy that was cut off in the middle
// (a crash, a power loss) is recognised and removed at the next start.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace korvalent::desktop_update {

class StagingFolder {
 public:
  // Makes a fresh folder beside `bundle`, named after `bundle_name` (the
  // bundle folder a release holds).
  [[nodiscard]] static Result<StagingFolder> create(const std::filesystem::path& bundle,
                                                    const std::string& bundle_name);

  StagingFolder() = default;
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // Removes the folder with whatever it holds: a download, an unpacked copy,
  // or the old bundle after the exchange.
  ~StagingFolder();

  // Without links (unpacking refuses links on its path); empty for none.
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

// The entries of `folder` named as staging folders of `bundle_name` are:
// what updates cut off by a crash or a power loss left. Anything else is not.
[[nodiscard]] std::vector<std::filesystem::path> find_leftover_staging(const std::filesystem::path& folder,
                                                                       const std::string& bundle_name);

// Removes each folder with whatever it holds; a link goes as a link, its
// target untouched. Failures go to standard error: a leftover costs disk
// space, never the start.
void remove_staging_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace korvalent::desktop_update
