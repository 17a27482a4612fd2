// The answers of the two page commands for each outcome of the service's
// steps, from an installed copy.
#include <gtest/gtest.h>

#include "desktop_update/installed/update_fixture.h"

namespace korvalent::desktop_update {
namespace {

using Offer = desktop_update::OfferedUpdate;

// record builds the full JSON the page receives. version and body are filled only when offered,
// site_code is always installable, and action is always null, so each case compares every field.
class UpdateRun : public testing::InstalledCopy {
 protected:
  // A whole record as the page receives it, for an installable site.
  Json record(bool configured, bool available, bool offered, const char* state, const std::string& detail) {
    Json json = Json::object();
    json["configured"] = configured;
    json["available"] = available;
    json["current_version"] = app->build.version;
    json["version"] = offered ? Json("9.9.9") : Json(nullptr);
    json["body"] = offered ? Json("Faster.") : Json(nullptr);
    json["state"] = state;
    json["detail"] = detail;
    json["site_code"] = "installable";
    json["action"] = nullptr;
    return json;
  }
};

const char* const kNoManifest = "Could not fetch a valid release JSON from the remote";
const char* const kBadKey = "failed to decode public key: Invalid symbol 61, offset 3.";
// A manifest answer that quotes a server's text mentioning base64.
const char* const kBase64Answer =
    "The release manifest from https://releases.test/latest.json is not JSON: [json.exception.parse_error.101] "
    "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'base64'";
// failed_check and unconfigured_check build failed check answers of two kinds carrying the same
// kind of text. Only the kind chooses between "failed" and "unconfigured".
const auto failed_check = testing::FakeUpdateService::failed_check;
const auto unconfigured_check = testing::FakeUpdateService::unconfigured_check;

TEST_F(UpdateRun, CheckAnswers) {
  struct Case {
    testing::FakeUpdateService::CheckAnswer checked;
    Json expected;
  } cases[] = {
      {std::optional<Offer>(), record(true, false, false, "up_to_date", "Korvalent is up to date.")},
      {std::optional<Offer>(offer()), record(true, true, true, "available", "A newer Korvalent is ready.")},
      {failed_check(kNoManifest), record(true, false, false, "failed", kNoManifest)},
      // A check failure that says the build has no usable configuration.
      {unconfigured_check(kBadKey), record(false, false, false, "unconfigured", kBadKey)},
      // The failure's kind decides, never its words.
      {failed_check(kBase64Answer), record(true, false, false, "failed", kBase64Answer)},
  };
  // service.checks is reset to a single answer for each case, so every page call consumes exactly
  // that answer. No download is counted across all the cases.
  for (const auto& c : cases) {
    service.checks = {c.checked};
    EXPECT_EQ(page("desktop_app_update_check"), c.expected);
  }
  EXPECT_EQ(service.count("download"), 0);
}

// The same unconfigured_check that gives "unconfigured" from the check command gives "failed" with
// configured true from the install command.
TEST_F(UpdateRun, InstallAnswersBeforeAnythingIsInstalled) {
  struct Case {
    testing::FakeUpdateService::CheckAnswer checked;
    Result<std::string> downloaded;
    Json expected;
  } cases[] = {
      {std::optional<Offer>(), std::string("staged"),
       record(true, false, false, "up_to_date", "Korvalent is already up to date.")},
      {failed_check(kNoManifest), std::string("staged"), record(true, false, false, "failed", kNoManifest)},
      // No configuration check here: the check failed, and that is all.
      {unconfigured_check(kBadKey), std::string("staged"), record(true, false, false, "failed", kBadKey)},
      {std::optional<Offer>(offer()), fail("Download request failed with status: 404 Not Found"),
       record(true, true, true, "failed",
              "Could not download the update: Download request failed with status: 404 Not Found")},
  };
  // A gateway is recorded so the test can show it survives. Four checks and one download reach the
  // log, the download coming only from the last case, and no pause line or install appears.
  run_gateway();
  for (const auto& c : cases) {
    service.checks = {c.checked};
    service.downloads = {c.downloaded};
    EXPECT_EQ(page("desktop_app_update_install"), c.expected);
  }
  EXPECT_EQ(service.count("install"), 0);
  EXPECT_TRUE(core::process_running(gateway->pid()));
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"check", "check", "check", "check", "download"}))
      << "nothing was paused";
}

// With DESKTOP_UPDATER_ENDPOINTS set to text that is not a URL, both commands answer unconfigured,
// with the error text after a fixed prefix, and the service is never asked to check.
TEST_F(UpdateRun, AnUnusableConfigurationIsUnconfiguredForBoth) {
  testing::ScopedEnv endpoints("DESKTOP_UPDATER_ENDPOINTS", "not a url");
  for (const char* command : {"desktop_app_update_check", "desktop_app_update_install"}) {
    Json answer = page(command);
    EXPECT_EQ(answer["state"], "unconfigured") << command;
    EXPECT_EQ(answer["configured"], false);
    EXPECT_TRUE(answer["detail"].get<std::string>().starts_with("Invalid DESKTOP_UPDATER_ENDPOINTS value: "))
        << answer["detail"];
  }
  EXPECT_EQ(service.count("check"), 0);
}

}  // namespace
}  // namespace korvalent::desktop_update
