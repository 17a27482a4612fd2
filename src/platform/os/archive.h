#pragma once
// Unpacking release archives (gzip-compressed tar) safely: nothing is written
// outside the destination, whatever the archive says.
#include <filesystem>

#include "platform/result.h"

namespace korvalent::os {

// Unpacks the archive file into dest, an existing empty folder with no symbolic link on its
// path. Refused, with the entry named: an absolute path or one with "..", a
// link (symbolic or hard) that leads outside dest, any entry other than a
// file, folder or link, and an archive that is not gzip-compressed tar.
// Executable bits are kept; set-id bits, write bits for group and others,
// and owners are not.
[[nodiscard]] Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace korvalent::os
