#pragma once
// Replacing the running bundle with a release archive: unpack beside it, check
// what was unpacked, exchange the two folders in one step; the old one goes
// with the staging folder.
#include <filesystem>

#include "desktop_update/release_target.h"
#include "desktop_update/staging.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

// Unpacks the archive file into the staging folder (beside `bundle`) and
// swaps the copy in. At every instant `bundle` names one complete copy; on
// failure the running copy is untouched, and what was unpacked goes with the
// staging folder.
[[nodiscard]] Status install_bundle(const std::filesystem::path& archive, const StagingFolder& staging,
                                    const std::filesystem::path& bundle, const ReleaseTarget& target);

}  // namespace korvalent::desktop_update
