// What an install does around the service's steps: the gateway paused only
// between a verified download and the install, resumed after a failed one,
// the app restarted after a good one; and one run at a time.
#include <gtest/gtest.h>

#include <future>

#include "desktop_update/update_loop.h"
#include "desktop_update/update_run.h"
#include "desktop_update/installed/update_fixture.h"

namespace korvalent::desktop_update {
namespace {

using Offer = desktop_update::OfferedUpdate;
using testing::eventually;

class ApplyOrder : public testing::InstalledCopy {
 protected:
  void SetUp() override {
    InstalledCopy::SetUp();
    service.checks = {std::optional<Offer>(offer())};
  }
  // The pause: the login item taken away, then the gateway asked to stop.
  std::vector<std::string> pause(uint32_t pid) const {
    return {"systemctl --user disable --now --no-block ai.korvalent.agent-computer.service", "systemctl --user daemon-reload",
            "kill -TERM " + std::to_string(pid)};
  }
};

// The on_install hook records whether the gateway process is alive at the moment of install. The
// flag starts true, so the check below also fails if the hook never runs.
TEST_F(ApplyOrder, AGoodInstallPausesTheGatewayFirstAndThenRestarts) {
  uint32_t pid = run_gateway();
  bool gateway_ran_at_install = true;
  service.on_install = [&] { gateway_ran_at_install = core::process_running(pid); };

  auto update = desktop_update_apply(app);
  EXPECT_EQ(update.state, UpdateRunState::Updating);
  EXPECT_EQ(update.detail, "Restarting Korvalent to finish the update.");
  EXPECT_EQ(update.version, "9.9.9");
  EXPECT_EQ(update.body, "Faster.");
  EXPECT_TRUE(update.available);

  // The expected log is check, download, the three pause lines, then install. This means the
  // gateway is paused only after the download, and after a good install nothing more is logged by
  // the update itself.
  auto expected = std::vector<std::string>{"check", "download"};
  for (auto& line : pause(pid)) expected.push_back(line);
  expected.push_back("install");
  EXPECT_EQ(event_lines(), expected);
  EXPECT_FALSE(gateway_ran_at_install);
  // The relaunch is asked for asynchronously, so the test polls for it rather than reading it
  // once.
  EXPECT_TRUE(eventually([&] { return relaunched(); }));
  // After a good install no gateway start is logged. Only the relaunch is expected here.
  EXPECT_EQ(starts(), std::vector<std::string>{}) << "the next start of the app brings the gateway back";
}

// service.installed holds a failure status, so the install step fails after the gateway has
// already been paused.
TEST_F(ApplyOrder, AFailedInstallResumesTheGatewayAndStays) {
  uint32_t pid = run_gateway();
  service.installed = fail("No space left on device");

  auto update = desktop_update_apply(app);
  EXPECT_EQ(update.state, UpdateRunState::Failed);
  EXPECT_EQ(update.detail, "Could not install the update: No space left on device");
  EXPECT_EQ(update.version, "9.9.9");
  EXPECT_TRUE(update.available);

  auto expected = std::vector<std::string>{"check", "download"};
  for (auto& line : pause(pid)) expected.push_back(line);
  expected.push_back("install");
  EXPECT_EQ(event_lines(), expected);
  // Starting the gateway again happens off the calling thread, so the test waits for exactly one
  // logged start. The start must carry the api base URL that the fixture's pairing-context.json
  // holds.
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << "the gateway was not started again";
  EXPECT_NE(starts()[0].find("api=https://api.test"), std::string::npos) << starts()[0];
  // holders is the app's use count taken at the end of the fixture's SetUp. workers_finished is
  // checked against it before asserting that no relaunch happened.
  EXPECT_TRUE(testing::workers_finished(app, holders));
  EXPECT_FALSE(relaunched());
}

// An exception thrown from the install hook must give the same record as a returned failure: its
// message after the same prefix, one gateway start, and no relaunch.
TEST_F(ApplyOrder, AnInstallThatThrowsFailsAndResumesTheGatewayAsAFailureDoes) {
  run_gateway();
  service.on_install = [] { throw std::runtime_error("filesystem error: cannot rename"); };

  auto update = desktop_update_apply(app);
  EXPECT_EQ(update.state, UpdateRunState::Failed);
  EXPECT_EQ(update.detail, "Could not install the update: filesystem error: cannot rename");
  EXPECT_EQ(update.version, "9.9.9");
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << "the gateway was not started again";
  EXPECT_TRUE(testing::workers_finished(app, holders));
  EXPECT_FALSE(relaunched());
}

// No run_gateway here, so no gateway pid is recorded. The expected log has the disable and reload
// lines but no kill. After the failure no gateway is started, and the owner's turned-off flag
// stays set.
TEST_F(ApplyOrder, AFailedInstallLeavesAComputerItsOwnerTurnedOffAsItWas) {
  ASSERT_TRUE(gateway::set_turned_off_by_owner(app, true));
  service.installed = fail("No space left on device");

  auto update = desktop_update_apply(app);
  EXPECT_EQ(update.state, UpdateRunState::Failed);
  EXPECT_EQ(update.detail, "Could not install the update: No space left on device");
  ASSERT_TRUE(testing::workers_finished(app, holders));
  EXPECT_EQ(starts(), std::vector<std::string>{}) << "a gateway was started";
  EXPECT_TRUE(gateway::is_turned_off_by_owner(app));
  EXPECT_EQ(event_lines(),
            (std::vector<std::string>{"check", "download", "systemctl --user disable --now --no-block ai.korvalent.agent-computer.service",
                                      "systemctl --user daemon-reload", "install"}))
      << "the login item was only ever taken away";
}

// The phase is set to Waiting before the page asks. The answer is deferred, with available true
// and a null version. The empty event log shows that not even a check reached the service.
TEST_F(ApplyOrder, AnAttemptUnderWayDefersBeforeAnyServerIsAsked) {
  set_phase(browser_pairing::PairPhase::Waiting);
  Json answer = page("desktop_app_update_install");
  EXPECT_EQ(answer["state"], "deferred");
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["configured"], true);
  EXPECT_TRUE(answer["version"].is_null());
  EXPECT_EQ(answer["detail"], "Waiting until connecting this computer finishes.");
  EXPECT_EQ(event_lines(), std::vector<std::string>{});
}

// The download hook switches the phase to Starting, so the phase is looked at again after the
// download. The run defers with the offer's version and notes, logs no pause lines, leaves the
// gateway running, and does not relaunch.
TEST_F(ApplyOrder, AnAttemptStartedDuringTheDownloadDefersTheInstall) {
  uint32_t pid = run_gateway();
  service.on_download = [&] { set_phase(browser_pairing::PairPhase::Starting); };

  auto update = desktop_update_apply(app);
  EXPECT_EQ(update.state, UpdateRunState::Deferred);
  EXPECT_EQ(update.detail, "Waiting until starting this computer finishes.");
  EXPECT_EQ(update.version, "9.9.9");
  EXPECT_EQ(update.body, "Faster.");
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"check", "download"}));
  EXPECT_TRUE(core::process_running(pid));
  EXPECT_FALSE(relaunched());
}

// Downloads are held, so the first run blocks inside its download. The second call is made only
// once that download is counted. The sleep gives it time to arrive before the release.
TEST_F(ApplyOrder, TwoOverlappingRunsDownloadAndInstallOnce) {
  uint32_t pid = run_gateway();
  service.hold_downloads();
  auto first = std::async(std::launch::async, [&] { return desktop_update_apply(app); });
  ASSERT_TRUE(eventually([&] { return service.count("download") == 1; }));
  auto second = std::async(std::launch::async, [&] { return desktop_update_apply(app); });
  // Whether the second call is already waiting or comes after the first run
  // ended, it must not start a run of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  service.release();

  auto a = first.get();
  auto b = second.get();
  EXPECT_EQ(a.state, UpdateRunState::Updating);
  // Both callers get the same record, and check, download and install are each counted once. The
  // second call joined the first run instead of starting one.
  EXPECT_EQ(a, b);
  EXPECT_EQ(service.count("check"), 1);
  EXPECT_EQ(service.count("download"), 1);
  EXPECT_EQ(service.count("install"), 1);
  auto expected = std::vector<std::string>{"check", "download"};
  for (auto& line : pause(pid)) expected.push_back(line);
  expected.push_back("install");
  EXPECT_EQ(event_lines(), expected) << "the gateway was paused once";

  // Once a restart was asked for, later calls answer that run.
  EXPECT_EQ(desktop_update_apply(app), a);
  EXPECT_EQ(service.count("check"), 1);
}

// The loop starts with no delay and a one-hour interval, so only its first run happens in this
// test. The page request made while that run's download is held joins it, giving one check and one
// download.
TEST_F(ApplyOrder, ThePageJoinsTheLoopsRunAndALaterRequestStartsAfresh) {
  service.downloads = {fail("Download request failed with status: 503 Service Unavailable")};
  service.hold_downloads();
  start_desktop_update_loop(app, std::chrono::milliseconds(0), std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return service.count("download") == 1; }));
  auto page_answer = shell.invoke("desktop_app_update_install");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  service.release();

  auto answer = page_answer.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["detail"],
            "Could not download the update: Download request failed with status: 503 Service Unavailable");
  EXPECT_EQ(service.count("check"), 1);
  EXPECT_EQ(service.count("download"), 1);

  // That run ended without a restart: the next request runs again.
  EXPECT_TRUE(eventually([&] {
    return app->tray.get()->update_line.with([](const auto& line) { return line.has_value(); }).value_or(false);
  }));
  EXPECT_EQ(page("desktop_app_update_install")["state"], "failed");
  EXPECT_EQ(service.count("check"), 2);
}

}  // namespace
}  // namespace korvalent::desktop_update
