/*
 * Tests the release manifest parser and asset selection. parse_release_manifest turns a JSON value
 * into a ReleaseManifest or an error text, and select_asset picks a url and signature for a list
 * of platform keys. The version is read from `version` or else `name`, with a leading "v" dropped,
 * and a null `notes` becomes nullopt. When `platforms` is present it alone supplies the asset,
 * with the keys tried in list order and the top-level url ignored. Each malformed field yields one
 * exact error text, nested platform errors prefixed with the entry's name.
 */
#include "desktop_update/manifest.h"

#include <gtest/gtest.h>

namespace korvalent::desktop_update {
namespace {

// The order matters: the "-app" key is tried before the plain one.
const std::vector<std::string> kKeys = {"linux-x86_64-app", "linux-x86_64"};

Result<ReleaseManifest> parse(const char* text) { return parse_release_manifest(Json::parse(text)); }

TEST(ReleaseManifest, ReadsVersionNotesAndTheSingleAsset) {
  // pub_date and unknown fields such as "extra" are accepted. "v1.2.3-rc.1" is read as
  // "1.2.3-rc.1", and with no `platforms` the top-level url and signature form the asset.
  auto manifest = parse(R"({"version":"v1.2.3-rc.1","notes":"Fixes","pub_date":"2026-12-16T10:00:00Z",
                            "url":"https://r.test/K.tar.gz","signature":"c2ln","extra":[1]})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "1.2.3-rc.1");
  EXPECT_EQ(manifest->notes, "Fixes");
  auto asset = select_asset(*manifest, kKeys);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->url, "https://r.test/K.tar.gz");
  EXPECT_EQ(asset->signature, "c2ln");

  // With no `version` field, `name` supplies it, and a null `notes` reads as nullopt.
  auto named = parse(R"({"name":"2.0.0","url":"https://r.test/a","signature":"s","notes":null})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->version, "2.0.0");
  EXPECT_EQ(named->notes, std::nullopt);
}

TEST(ReleaseManifest, PlatformsAloneAreUsedInTheOrderOfTheKeys) {
  struct Case {
    const char* platforms;
    const char* url;  // nullptr: none of the keys
  } cases[] = {
      {R"({"linux-x86_64":{"url":"https://r.test/plain","signature":"s"},
           "linux-x86_64-app":{"url":"https://r.test/app","signature":"s"}})",
       "https://r.test/app"},
      {R"({"linux-x86_64":{"url":"https://r.test/plain","signature":"s"}})", "https://r.test/plain"},
      {R"({"darwin-aarch64-app":{"url":"https://r.test/mac","signature":"s"}})", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    // Every case has a valid top-level url. A platforms object with no matching key still fails
    // selection instead of falling back to it.
    std::string text = std::string(R"({"version":"1.0.0","url":"https://r.test/top","signature":"t","platforms":)") +
                       c.platforms + "}";
    auto manifest = parse(text.c_str());
    ASSERT_TRUE(manifest) << manifest.error();
    auto asset = select_asset(*manifest, kKeys);
    if (c.url) {
      ASSERT_TRUE(asset) << asset.error();
      EXPECT_EQ(asset->url, c.url);
    } else {
      ASSERT_FALSE(asset);
      // The error lists the keys in the order they were tried.
      EXPECT_EQ(asset.error(),
                "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
                "response `platforms` object");
    }
  }
}

// Field checks come before the url and signature presence checks: a bad `notes` or `platforms` is
// reported even without a url. "1.0" fails for lacking a patch part, and a well-formed timestamp
// with an impossible day of month is refused.
TEST(ReleaseManifest, InvalidManifestsAndTheirTexts) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([])", "invalid type: the release manifest must be a JSON object"},
      {R"({"url":"https://r.test/a","signature":"s"})", "missing field `version`"},
      {R"({"version":7})", "invalid type: `version` must be a string"},
      {R"({"version":"1.0"})", "invalid value for `version`: expected a version of the form major.minor.patch"},
      {R"({"version":"1.0.0","notes":["a"]})", "invalid type: `notes` must be a string"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://r.test/a","signature":"s"})",
       "invalid value for `pub_date`: input contains invalid characters"},
      {R"({"version":"1.0.0","pub_date":"2026-02-30T00:00:00Z","url":"https://r.test/a","signature":"s"})",
       "invalid value for `pub_date`: the 'day' component is out of range"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://r.test/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"/relative","signature":"s"})", "invalid value for `url`: Bad scheme"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: `platforms` must be an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "invalid value for `platforms.linux-x86_64`: missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://r.test/a"}}})",
       "invalid value for `platforms.linux-x86_64`: missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://r.test/a"}})",
       "invalid value for `platforms.linux-x86_64`: expected an object with `url` and `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"nope","signature":"s"}}})",
       "invalid value for `platforms.linux-x86_64`: invalid value for `url`: Bad scheme"},
  };
  // Every case must fail to parse, and the test prints its input JSON beside any mismatch.
  for (const auto& c : cases) {
    auto manifest = parse(c.json);
    ASSERT_FALSE(manifest) << c.json;
    EXPECT_EQ(manifest.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace korvalent::desktop_update
