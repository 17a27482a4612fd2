#pragma once
// The release manifest a release server answers with, and the archive it
// names for this platform.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_update/semver.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::desktop_update {

struct ReleaseAsset {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;  // as given, without leading "v"
  SemVer semver;
  std::optional<std::string> notes;
  // When present, the only source of assets.
  std::optional<std::map<std::string, ReleaseAsset>> platforms;
  std::optional<ReleaseAsset> asset;
};

// Fails with why the JSON value is not a valid manifest.
[[nodiscard]] Result<ReleaseManifest> parse_release_manifest(const Json& json);

// The first of the platform keys the manifest has, or its single asset.
[[nodiscard]] Result<ReleaseAsset> select_asset(const ReleaseManifest& manifest,
                                                const std::vector<std::string>& platform_keys);

}  // namespace korvalent::desktop_update
