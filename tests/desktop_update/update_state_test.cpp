/*
 * Tests the update status record. desktop_update_status combines the app's running version, the
 * update site and a run's fields into one record, whose JSON keeps a fixed key order with nulls
 * for absent values. The site's kind selects site_code and, for some kinds, an action sentence.
 * The file also pins the snake_case name of each listed run state, the defaults of the
 * unconfigured record, and which states produce a tray line.
 */
#include "desktop_update/update_state.h"

#include <gtest/gtest.h>

#include "desktop_update/tray_update.h"
#include "desktop_update/update_status.h"
#include "support/environment.h"

namespace korvalent::desktop_update {
namespace {

using desktop_update::UpdateSite;
using S = UpdateRunState;

class UpdateRecord : public ::testing::Test {
 protected:
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
};

TEST_F(UpdateRecord, CarriesTheRunningVersionAndTheSiteInKeyOrder) {
  // A site outside the installed location: its JSON carries an action telling the user to install
  // into Applications.
  UpdateSite site{UpdateSite::Kind::NotAnInstalledApp, {}};
  auto update = desktop_update_status(app, site,
                                      {.configured = true,
                                       .available = true,
                                       .state = S::Failed,
                                       .version = "2.0.0",
                                       .detail = "Could not download the update: gone"});
  // The expected key order is not alphabetical, so the record's JSON keeps the order in which its
  // keys were written.
  Json json = to_json(update);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "available", "current_version", "version", "body", "state",
                                            "detail", "site_code", "action"}));
  // current_version comes from the app's build, not from the run. body is null because the run
  // gave none.
  EXPECT_EQ(json.dump(), R"({"configured":true,"available":true,"current_version":")" + app->build.version +
                             R"(","version":"2.0.0","body":null,"state":"failed","detail":"Could not download the )"
                             R"(update: gone","site_code":"not_an_installed_app","action":"Install Korvalent into )"
                             R"(your Applications folder and open it from there."})");

  // For an installable site, the action is null, and detail is null because none was supplied.
  auto installable = to_json(desktop_update_status(app, UpdateSite{UpdateSite::Kind::Installable, {}},
                                                   {.configured = true, .available = false, .state = S::UpToDate}));
  EXPECT_EQ(installable["site_code"], "installable");
  EXPECT_TRUE(installable["action"].is_null());
  EXPECT_TRUE(installable["detail"].is_null());
}

TEST_F(UpdateRecord, StateNames) {
  // Seven states, each mapped to the lower snake_case name that appears in the JSON "state" field.
  const std::vector<std::pair<S, std::string>> names = {
      {S::UpToDate, "up_to_date"}, {S::Available, "available"},         {S::Deferred, "deferred"},
      {S::Updating, "updating"},   {S::CannotUpdate, "cannot_update"}, {S::Failed, "failed"},
      {S::Unconfigured, "unconfigured"},
  };
  for (auto& [state, name] : names) EXPECT_EQ(update_run_state_name(state), name);
}

TEST_F(UpdateRecord, UnconfiguredSaysWhyOrGivesTheStandardSentence) {
  UpdateSite site{UpdateSite::Kind::Installable, {}};
  // std::nullopt as the reason selects the standard sentence, and a given reason replaces it word
  // for word.
  auto standard = desktop_update_unconfigured(app, site, std::nullopt);
  EXPECT_FALSE(standard.configured);
  EXPECT_FALSE(standard.available);
  EXPECT_EQ(standard.state, S::Unconfigured);
  EXPECT_EQ(standard.version, std::nullopt);
  EXPECT_EQ(standard.body, std::nullopt);
  EXPECT_EQ(standard.detail, "This build has no update endpoint or signing key, so it cannot be updated.");
  // site_code is still derived from the site even when updates are unconfigured.
  EXPECT_EQ(standard.site_code, "installable");

  auto given = desktop_update_unconfigured(app, site, "Updater does not have any endpoints set.");
  EXPECT_EQ(given.detail, "Updater does not have any endpoints set.");
}

TEST(UpdateTrayLine, ByState) {
  // Four states give a disabled line; UpToDate, Deferred and Available give none, so the tray item
  // is hidden for them.
  const std::vector<std::pair<S, std::optional<menubar::TrayUpdateLine>>> lines = {
      {S::Updating, menubar::TrayUpdateLine{"Updating…", false}},
      {S::Failed, menubar::TrayUpdateLine{"Update didn't finish", false}},
      {S::CannotUpdate, menubar::TrayUpdateLine{"Can't update itself here", false}},
      {S::Unconfigured, menubar::TrayUpdateLine{"Updates aren't set up in this build", false}},
      {S::UpToDate, std::nullopt},
      {S::Deferred, std::nullopt},
      {S::Available, std::nullopt},
  };
  // The streamed state name identifies which row failed.
  for (auto& [state, line] : lines) EXPECT_EQ(desktop_update_tray_line(state), line) << update_run_state_name(state);
}

}  // namespace
}  // namespace korvalent::desktop_update
