/*
 * Checks how desktop_update_builder turns the build's updater settings and three environment
 * variables into the UpdateServiceConfig it passes to the app's update-service factory. The
 * fixture swaps that factory for one that stores the config in `seen` and returns a NullService. A
 * test therefore reads either what reached the factory or, when the builder fails first, its error
 * text with `seen` still empty. The fixture's ScopedEnv members clear the variables for each test,
 * and each case sets its own on top.
 */
#include <gtest/gtest.h>

#include "desktop_update/builder.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

using desktop_update::UpdateService;
using desktop_update::UpdateServiceConfig;
using testing::ScopedEnv;

// Records the configuration it was built with; never contacted.
struct NullService : UpdateService {
  // None of the three steps does any work: the check finds no update, the download stages an empty
  // archive and the install succeeds.
  tl::expected<std::optional<desktop_update::OfferedUpdate>, desktop_update::CheckFailure> check() override {
    return std::nullopt;
  }
  Result<desktop_update::StagedArchive> download(const desktop_update::OfferedUpdate&) override {
    return desktop_update::StagedArchive{};
  }
  Status install(const desktop_update::OfferedUpdate&, const desktop_update::StagedArchive&) override { return {}; }
};

// Build-time defaults, which a table case expects back whenever the environment gives nothing
// usable.
constexpr const char* kBuildEndpoint = "https://app.example.test/releases/desktop/latest/latest.json";
constexpr const char* kBuildKey = "QlVJTFQta2V5";

struct BuilderFixture : ::testing::Test {
  BuilderFixture() {
    core::BuildContext build = *core::make_build_context();
    build.updater.endpoints = {kBuildEndpoint};
    build.updater.pubkey = kBuildKey;
    app = std::make_shared<core::AppContext>(shell, build);
    // Captures the fixture, so a config is recorded only when the builder gets as far as calling
    // the factory.
    testing::update_context(app).service = [this](const UpdateServiceConfig& config) -> Result<std::unique_ptr<UpdateService>> {
      seen = config;
      return std::make_unique<NullService>();
    };
  }
  testing::TestShell shell;
  core::AppHandle app;
  std::optional<UpdateServiceConfig> seen;
  // Each test starts from an environment without the updater variables.
  ScopedEnv endpoints{"DESKTOP_UPDATER_ENDPOINTS", std::nullopt};
  ScopedEnv key{"DESKTOP_UPDATER_PUBLIC_KEY", std::nullopt};
  ScopedEnv repository{"GITHUB_REPOSITORY", std::nullopt};
};

// Key text is trimmed, so "  ENV-key \n" gives "ENV-key", while a blank, empty or 0xff-holding key
// falls back to kBuildKey. Endpoints are split on commas and trimmed, set endpoints win over
// GITHUB_REPOSITORY, and template placeholders pass through unchanged. When the list yields no
// entries, as with " , ,, ", or holds the 0xff byte, a trimmed repository gives the derived
// latest-release address; without one the build endpoint is used.
TEST_F(BuilderFixture, EnvironmentTable) {
  using Env = std::optional<std::string>;
  struct Case {
    Env endpoints, key, repository;
    std::vector<std::string> want_endpoints;
    std::string want_key;
  } cases[] = {
      {{}, {}, {}, {kBuildEndpoint}, kBuildKey},
      {{}, "  ENV-key \n", {}, {kBuildEndpoint}, "ENV-key"},
      {{}, "   ", {}, {kBuildEndpoint}, kBuildKey},
      {{}, "", {}, {kBuildEndpoint}, kBuildKey},
      {{}, "bad\xff", {}, {kBuildEndpoint}, kBuildKey},
      {" https://a.test/one.json , https://b.test/two.json ", {}, "owner/name",
       {"https://a.test/one.json", "https://b.test/two.json"}, kBuildKey},
      {"https://a.test/{{target}}/{{arch}}/{{current_version}}", "k", {},
       {"https://a.test/{{target}}/{{arch}}/{{current_version}}"}, "k"},
      {" , ,, ", {}, " owner/name ", {"https://github.com/owner/name/releases/latest/download/latest.json"},
       kBuildKey},
      {" , ,, ", {}, {}, {kBuildEndpoint}, kBuildKey},
      {"https://a.test/\xff", {}, "owner/name",
       {"https://github.com/owner/name/releases/latest/download/latest.json"}, kBuildKey},
      {{}, {}, "   ", {kBuildEndpoint}, kBuildKey},
  };
  for (const auto& c : cases) {
    ScopedEnv e("DESKTOP_UPDATER_ENDPOINTS", c.endpoints), k("DESKTOP_UPDATER_PUBLIC_KEY", c.key),
        r("GITHUB_REPOSITORY", c.repository);
    // Cleared so a config left by the previous case cannot satisfy the next assertion.
    seen.reset();
    auto built = desktop_update_builder(app);
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->endpoints, c.want_endpoints) << c.endpoints.value_or("(unset)");
    EXPECT_EQ(seen->public_key, c.want_key) << c.key.value_or("(unset)");
    EXPECT_EQ(seen->current_version, app->build.version);
    EXPECT_FALSE(seen->allow_insecure_transport);
    EXPECT_EQ(seen->executable_name, "korvalent-desktop");
    // The test binary runs from the build tree, not from a bundle.
    EXPECT_FALSE(seen->bundle);
  }
}

// One bad entry fails the whole list, and a plain http endpoint is refused when the build does not
// allow insecure transport; in every case the builder stops before calling the factory.
TEST_F(BuilderFixture, ConfigurationFailuresAndTheirTexts) {
  using Env = std::optional<std::string>;
  struct Case {
    Env endpoints, repository;
    std::string error;
  } cases[] = {
      {"https://ok.test/a.json, not a url", {}, "Invalid DESKTOP_UPDATER_ENDPOINTS value: Bad scheme"},
      {"https://exa mple/", {}, "Invalid DESKTOP_UPDATER_ENDPOINTS value: Bad hostname"},
      {{}, "own er/na me", "Invalid derived updater endpoint: Bad path"},
      {"https://ok.test/a.json,http://plain.test/latest.json", {},
       "Failed to configure updater endpoints: The configured updater endpoint must use a secure protocol like "
       "`https`."},
  };
  for (const auto& c : cases) {
    ScopedEnv e("DESKTOP_UPDATER_ENDPOINTS", c.endpoints), r("GITHUB_REPOSITORY", c.repository);
    seen.reset();
    auto built = desktop_update_builder(app);
    ASSERT_FALSE(built) << c.error;
    EXPECT_EQ(built.error(), c.error);
    EXPECT_FALSE(seen) << "the service was built despite " << c.error;
  }
}

TEST_F(BuilderFixture, InsecureTransportBuildAcceptsPlainHttpEndpoints) {
  core::BuildContext build = app->build;
  build.updater.allow_insecure_transport = true;
  auto insecure = std::make_shared<core::AppContext>(shell, build);
  // Shares the fixture's factory, which still records into this fixture's `seen`.
  testing::update_context(insecure).service = testing::update_context(app).service;
  ScopedEnv e("DESKTOP_UPDATER_ENDPOINTS", "http://127.0.0.1:9/latest.json");
  ASSERT_TRUE(desktop_update_builder(insecure));
  EXPECT_EQ(seen->endpoints, std::vector<std::string>{"http://127.0.0.1:9/latest.json"});
  EXPECT_TRUE(seen->allow_insecure_transport);
}

// A factory error is passed on under the initialization prefix, and a missing factory fails the
// same way with its own text.
TEST_F(BuilderFixture, ServiceFailuresAreInitializationFailures) {
  testing::update_context(app).service = [](const UpdateServiceConfig&) -> Result<std::unique_ptr<UpdateService>> {
    return fail("Updater does not have any endpoints set.");
  };
  auto built = desktop_update_builder(app);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Failed to initialize desktop updater: Updater does not have any endpoints set.");

  testing::update_context(app).service = nullptr;
  built = desktop_update_builder(app);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Failed to initialize desktop updater: this app has no update service");
}

}  // namespace
}  // namespace korvalent::desktop_update
