// The answers of the two page commands for each outcome of the service's
// steps, from an installed copy.
#include <gtest/gtest.h>

#include "update/installed/update_fixture.h"

namespace korvalent {
namespace {

using Offer = desktop_update::OfferedUpdate;

// The fixture runs on an installed copy, and record builds the whole expected answer, so each case
// compares the complete JSON object with one EXPECT_EQ rather than field by field.
class UpdateRun : public testing::InstalledCopy {
 protected:
  // A whole record as the page receives it, for an installable site.
  Json record(bool configured, bool available, bool offered, const char* state, const std::string& detail) {
    Json json = Json::object();
    json["configured"] = configured;
    json["available"] = available;
    json["current_version"] = app->build.version;
    // Version and body are null unless an update is offered, so an up-to-date or failed answer
    // carries no release text; the case built from offer() expects exactly "9.9.9" and "Faster.".
    json["version"] = offered ? Json("9.9.9") : Json(nullptr);
    json["body"] = offered ? Json("Faster.") : Json(nullptr);
    json["state"] = state;
    json["detail"] = detail;
    // Every expected record uses the installable site and a null action, so these cases cover only
    // that site.
    json["site_code"] = "installable";
    json["action"] = nullptr;
    return json;
  }
};

const char* const kNoManifest = "Could not fetch a valid release JSON from the remote";
const char* const kBadKey = "failed to decode public key: Invalid symbol 61, offset 3.";

TEST_F(UpdateRun, CheckAnswers) {
  struct Case {
    Result<std::optional<Offer>> checked;
    Json expected;
  } cases[] = {
      {std::optional<Offer>(), record(true, false, false, "up_to_date", "Korvalent is up to date.")},
      {std::optional<Offer>(offer()), record(true, true, true, "available", "A newer Korvalent is ready.")},
      {fail(kNoManifest), record(true, false, false, "failed", kNoManifest)},
      // A check failure that says the build has no usable configuration.
      {fail(kBadKey), record(false, false, false, "unconfigured", kBadKey)},
  };
  for (const auto& c : cases) {
    // Each case queues exactly one check result, which the single page call uses up.
    service.checks = {c.checked};
    EXPECT_EQ(page("desktop_app_update_check"), c.expected);
  }
  // Whatever the check returns, the check command never downloads.
  EXPECT_EQ(service.count("download"), 0);
}

TEST_F(UpdateRun, InstallAnswersBeforeAnythingIsInstalled) {
  struct Case {
    Result<std::optional<Offer>> checked;
    Result<std::vector<uint8_t>> downloaded;
    Json expected;
  } cases[] = {
      {std::optional<Offer>(), std::vector<uint8_t>{1},
       record(true, false, false, "up_to_date", "Korvalent is already up to date.")},
      {fail(kNoManifest), std::vector<uint8_t>{1}, record(true, false, false, "failed", kNoManifest)},
      // No configuration check here: the check failed, and that is all.
      {fail(kBadKey), std::vector<uint8_t>{1}, record(true, false, false, "failed", kBadKey)},
      {std::optional<Offer>(offer()), fail("Download request failed with status: 404 Not Found"),
       record(true, true, true, "failed",
              "Could not download the update: Download request failed with status: 404 Not Found")},
  };
  // The gateway is started before the cases so the end of the test can show that none of these
  // install outcomes stopped it.
  run_gateway();
  for (const auto& c : cases) {
    service.checks = {c.checked};
    service.downloads = {c.downloaded};
    // Only the last case reaches its queued download: the others end at the check. The event log
    // below records four checks and one download.
    EXPECT_EQ(page("desktop_app_update_install"), c.expected);
  }
  EXPECT_EQ(service.count("install"), 0);
  EXPECT_TRUE(process_running(gateway->pid()));
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"check", "check", "check", "check", "download"}))
      << "nothing was paused";
}

TEST_F(UpdateRun, AnUnusableConfigurationIsUnconfiguredForBoth) {
  // The endpoints variable is set to a value that is not a URL only for this test's scope; both
  // commands answer unconfigured without calling the service's check.
  testing::ScopedEnv endpoints("DESKTOP_UPDATER_ENDPOINTS", "not a url");
  for (const char* command : {"desktop_app_update_check", "desktop_app_update_install"}) {
    Json answer = page(command);
    EXPECT_EQ(answer["state"], "unconfigured") << command;
    EXPECT_EQ(answer["configured"], false);
    // Only the prefix is fixed; the text after it is not checked.
    EXPECT_TRUE(answer["detail"].get<std::string>().starts_with("Invalid DESKTOP_UPDATER_ENDPOINTS value: "))
        << answer["detail"];
  }
  EXPECT_EQ(service.count("check"), 0);
}

}  // namespace
}  // namespace korvalent
