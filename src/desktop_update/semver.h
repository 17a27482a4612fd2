#pragma once
// Semantic versions as release manifests carry them, with the full precedence
// rules: numeric core, then pre-release identifiers; build metadata is ignored.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace korvalent::desktop_update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // empty: a release
  std::string build;

  // Precedence only: two versions differing only in build metadata are equal.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// "1.2.3", "1.2.3-rc.1+build.5"; leading "v" characters are ignored.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

}  // namespace korvalent::desktop_update
