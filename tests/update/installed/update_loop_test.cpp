// The background update loop of an installed copy: what it logs, what it
// shows in the menu bar, and that it ends once it asked for the restart.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "update/installed/update_fixture.h"
#include "update/update_loop.h"

namespace korvalent::desktop_update {
namespace {

using Offer = desktop_update::OfferedUpdate;
using testing::eventually;

class UpdateLoop : public testing::InstalledCopy {
 protected:
  // The tray's stored update line, read through its accessor; nullopt while no line is shown.
  std::optional<menubar::TrayUpdateLine> line() {
    return app->tray.get()->update_line.with([](const auto& stored) { return stored; }).value();
  }
};

TEST_F(UpdateLoop, ReportsEachRunAndEndsAfterTheRestart) {
  const std::string refused = "Download request failed with status: 403 Forbidden";
  // Run 1 fails to download, run 2 finds nothing, run 3 fails again, run 4
  // installs.
  service.checks = {std::optional<Offer>(offer()), std::optional<Offer>(), std::optional<Offer>(offer())};
  // Run 2 finds no offer and downloads nothing, so these three downloads belong to runs 1, 3 and
  // 4.
  service.downloads = {fail(refused), fail(refused), std::string("7")};
  testing::StderrToFile log(env.home() / "stderr.log");
  const std::string logged = "Korvalent update did not complete: Could not download the update: " + refused + "\n";

  // Holding downloads stops run 1 partway through. It is released only once exactly one download
  // has begun, and the failure line and first log entry are checked after that.
  service.hold_downloads();
  // No delay before the first run, then 50 ms between runs.
  start_desktop_update_loop(app, std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  ASSERT_TRUE(eventually([&] { return service.count("download") == 1; }));
  service.release();
  ASSERT_TRUE(eventually([&] { return line().has_value(); }));
  EXPECT_EQ(line(), (menubar::TrayUpdateLine{"Update didn't finish", false}));
  EXPECT_EQ(log.text(), logged);

  ASSERT_TRUE(eventually([&] { return relaunched(); }));
  // Four checks, one per run, and one install, from run 4.
  EXPECT_EQ(service.count("check"), 4);
  EXPECT_EQ(service.count("install"), 1);
  // Run 2 took the line away, run 3 put it back, the restart left it.
  EXPECT_EQ(line(), (menubar::TrayUpdateLine{"Update didn't finish", false}));
  EXPECT_EQ(log.text(), logged + logged);

  // No fifth run comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service.count("check"), 4);
}

TEST_F(UpdateLoop, ARunThatThrowsIsThatRunsFailureAndTheLoopGoesOn) {
  service.checks = {std::optional<Offer>(offer())};
  int downloads = 0;
  // Only the first download throws. That run is logged as a download failure, and the second run
  // downloads and installs.
  service.on_download = [&] {
    if (++downloads == 1) throw std::runtime_error("stream ended in the middle");
  };
  testing::StderrToFile log(env.home() / "stderr.log");

  start_desktop_update_loop(app, std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  ASSERT_TRUE(eventually([&] { return relaunched(); })) << "the loop did not live on to a second run";
  EXPECT_EQ(log.text(),
            "Korvalent update did not complete: Could not download the update: stream ended in the middle\n");
  EXPECT_EQ(service.count("download"), 2);
  EXPECT_EQ(service.count("install"), 1);
}

TEST_F(UpdateLoop, StartingRemovesWhatAnInterruptedUpdateLeftBesideTheBundle) {
  auto executable = platform::executable_path();
  ASSERT_TRUE(executable);
  // The folder that holds the bundle, where an interrupted update leaves its working folder.
  auto folder = desktop_update::find_bundle(*executable)->parent_path();
  auto leftover = folder / ".Korvalent.app.update-intrpt";
  std::filesystem::create_directories(leftover / "unpacked");
  ASSERT_TRUE(files::write_file(leftover / "release.tar.gz", "half"));

  // Both delays are an hour, so no run happens during the test; the leftover must be gone when
  // start_desktop_update_loop returns.
  start_desktop_update_loop(app, std::chrono::hours(1), std::chrono::hours(1));
  EXPECT_FALSE(std::filesystem::exists(leftover)) << "removed before the loop's first run";
  EXPECT_TRUE(std::filesystem::exists(*executable));
}

}  // namespace
}  // namespace korvalent::desktop_update
