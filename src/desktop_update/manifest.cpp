/*
 * Turns a release server's JSON answer into a ReleaseManifest and picks the asset for this build.
 * parse_release_manifest reads the version (falling back to `name`), optional notes and a checked
 * pub_date, then either a `platforms` map of assets or a single top-level url and signature, so
 * exactly one of manifest.platforms and manifest.asset ends up set. select_asset relies on that
 * split.
 */
#include "desktop_update/manifest.h"

#include "platform/net/url.h"
#include "platform/text/date_time.h"

namespace korvalent::desktop_update {
namespace {

// The field's string value; none when it is absent or null.
Result<std::optional<std::string>> optional_string_field(const Json& object, const std::string& key) {
  auto found = object.find(key);
  // Absent and JSON null are treated alike, giving an empty optional; any other non-string type is
  // an error.
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return fail("invalid type: `" + key + "` must be a string");
  return found->get<std::string>();
}

Result<std::string> absolute_url(const std::string& text) {
  if (auto parsed = net::check_absolute_url(text); !parsed) return fail("invalid value for `url`: " + parsed.error());
  return text;
}

Result<ReleaseAsset> platform_asset(const std::string& key, const Json& entry) {
  auto where = "invalid value for `platforms." + key + "`: ";
  if (!entry.is_object()) return fail(where + "expected an object with `url` and `signature`");
  auto url = optional_string_field(entry, "url");
  if (!url) return fail(where + url.error());
  if (!*url) return fail(where + "missing field `url`");
  auto signature = optional_string_field(entry, "signature");
  if (!signature) return fail(where + signature.error());
  if (!*signature) return fail(where + "missing field `signature`");
  auto checked = absolute_url(**url);
  if (!checked) return fail(where + checked.error());
  return ReleaseAsset{**url, **signature};
}

std::string list_of(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(const Json& json) {
  if (!json.is_object()) return fail("invalid type: the release manifest must be a JSON object");
  ReleaseManifest manifest;

  auto version = optional_string_field(json, "version");
  if (!version) return fail(version.error());
  if (!*version) {
    // Used only when `version` is absent or null; a `version` of the wrong type fails without
    // trying `name`.
    version = optional_string_field(json, "name");
    if (!version) return fail(version.error());
    if (!*version) return fail("missing field `version`");
  }
  auto semver = parse_semver(**version);
  if (!semver) return fail("invalid value for `version`: " + semver.error());
  manifest.semver = *semver;
  // parse_semver succeeded, so the text holds more than leading 'v's and the find cannot return
  // npos; "vv1.2.0" is stored as "1.2.0".
  manifest.version = version->value().substr(version->value().find_first_not_of('v'));

  auto notes = optional_string_field(json, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = *notes;

  auto pub_date = optional_string_field(json, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  // pub_date is only checked as RFC 3339; the manifest keeps no date.
  if (*pub_date)
    if (auto valid = text::read_date_time(**pub_date, text::DateTimeGrammar::Rfc3339); !valid) return fail("invalid value for `pub_date`: " + valid.error());

  // A present, non-null `platforms` wins: the top-level url and signature are then not read, and
  // an empty object yields an empty map.
  if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid type: `platforms` must be an object");
    manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      auto asset = platform_asset(key, entry);
      if (!asset) return fail(asset.error());
      manifest.platforms->emplace(key, *asset);
    }
    return manifest;
  }

  auto url = optional_string_field(json, "url");
  if (!url) return fail(url.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  auto signature = optional_string_field(json, "signature");
  if (!signature) return fail(signature.error());
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  auto checked = absolute_url(**url);
  if (!checked) return fail(checked.error());
  manifest.asset = ReleaseAsset{**url, **signature};
  return manifest;
}

Result<ReleaseAsset> select_asset(const ReleaseManifest& manifest, const std::vector<std::string>& platform_keys) {
  // Without platforms the parser always set asset, so this dereference holds for any manifest from
  // parse_release_manifest.
  if (!manifest.platforms) return *manifest.asset;
  // Keys are tried in the caller's order of preference, so the first listed key present wins,
  // whatever the map's own order.
  for (const auto& key : platform_keys)
    if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) return found->second;
  return fail("None of the fallback platforms `" + list_of(platform_keys) +
              "` were found in the response `platforms` object");
}

}  // namespace korvalent::desktop_update
