#pragma once
// Replacing the running bundle with a release archive: unpack beside it, check
// what was unpacked, exchange the two folders in one step, remove the old one.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"
#include "update/release_target.h"

namespace korvalent::desktop_update {

// At every instant `bundle` names one complete copy; on failure the running
// copy is untouched and nothing is left beside it.
Status install_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& bundle,
                      const ReleaseTarget& target);

}  // namespace korvalent::desktop_update
