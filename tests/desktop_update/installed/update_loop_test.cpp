// The background update loop of an installed copy: what it logs, what it
// shows in the menu bar, and that it ends once it asked for the restart.
#include <gtest/gtest.h>

#include <future>

#include "desktop_update/update_loop.h"
#include "platform/os/paths.h"
#include "desktop_update/installed/update_fixture.h"

namespace korvalent::desktop_update {
namespace {

using Offer = desktop_update::OfferedUpdate;
using testing::eventually;

class UpdateLoop : public testing::InstalledCopy {
 protected:
  // line returns a copy of the tray's update line, read inside the state's with accessor.
  std::optional<menubar::TrayUpdateLine> line() {
    return app->tray.get()->update_line.with([](const auto& stored) { return stored; }).value();
  }
};

TEST_F(UpdateLoop, ReportsEachRunAndEndsAfterTheRestart) {
  // Runs 1 and 3 both fail with the same 403 text, so stderr must end up holding the same line
  // twice.
  const std::string refused = "Download request failed with status: 403 Forbidden";
  // Run 1 fails to download, run 2 finds nothing, run 3 fails again, run 4
  // installs.
  service.checks = {std::optional<Offer>(offer()), std::optional<Offer>(), std::optional<Offer>(offer())};
  service.downloads = {fail(refused), fail(refused), std::string("7")};
  testing::StderrToFile log(env.home() / "stderr.log");
  const std::string logged = "Korvalent update did not complete: Could not download the update: " + refused + "\n";

  // The first download is held so the test knows the loop has reached it. The loop starts at once
  // and repeats every 50 ms.
  service.hold_downloads();
  start_desktop_update_loop(app, std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  ASSERT_TRUE(eventually([&] { return service.count("download") == 1; }));
  service.release();
  ASSERT_TRUE(eventually([&] { return line().has_value(); }));
  // After run 1 fails, the tray shows "Update didn't finish" with its flag false, and stderr holds
  // exactly one line.
  EXPECT_EQ(line(), (menubar::TrayUpdateLine{"Update didn't finish", false}));
  EXPECT_EQ(log.text(), logged);

  ASSERT_TRUE(eventually([&] { return relaunched(); }));
  EXPECT_EQ(service.count("check"), 4);
  EXPECT_EQ(service.count("install"), 1);
  // Run 2 took the line away, run 3 put it back, the restart left it.
  EXPECT_EQ(line(), (menubar::TrayUpdateLine{"Update didn't finish", false}));
  EXPECT_EQ(log.text(), logged + logged);

  // No fifth run comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service.count("check"), 4);
}

// The download hook throws only on its first call. The loop must log that run's message as a
// download failure and then go on: the second download succeeds, one install follows, and the app
// relaunches.
TEST_F(UpdateLoop, ARunThatThrowsIsThatRunsFailureAndTheLoopGoesOn) {
  service.checks = {std::optional<Offer>(offer())};
  int downloads = 0;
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

// A folder beside the bundle, named like an interrupted update's work folder, is filled with
// content. The check hook records whether it still exists when the loop's first run begins. It
// must be gone by then, while the running executable stays.
TEST_F(UpdateLoop, StartingRemovesWhatAnInterruptedUpdateLeftBesideTheBundle) {
  auto executable = os::executable_path();
  ASSERT_TRUE(executable);
  auto folder = desktop_update::find_bundle(*executable)->parent_path();
  auto leftover = folder / ".Korvalent.app.update-intrpt";
  std::filesystem::create_directories(leftover / "unpacked");
  ASSERT_TRUE(os::write_file(leftover / "release.tar.gz", "half"));
  service.checks = {std::optional<Offer>()};
  bool left_at_first_run = true;
  service.on_check = [&] { left_at_first_run = std::filesystem::exists(leftover); };

  start_desktop_update_loop(app, std::chrono::milliseconds(0), std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return service.count("check") == 1; }));
  EXPECT_FALSE(left_at_first_run) << "removed before the loop's first run";
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(*executable));
}

// remove_leftovers is wrapped so the removal waits on a gate the test opens. The start, with both
// delays an hour, runs on another thread. It must return within ten seconds while the leftover
// still exists, and the leftover must go only after the gate opens.
TEST_F(UpdateLoop, StartingDoesNotWaitForTheLeftoversToGo) {
  auto executable = os::executable_path();
  ASSERT_TRUE(executable);
  auto folder = desktop_update::find_bundle(*executable)->parent_path();
  auto leftover = folder / ".Korvalent.app.update-large1";
  std::filesystem::create_directories(leftover / "unpacked");
  // The removal of a large leftover, held until the test lets it go.
  std::promise<void> let_go;
  std::shared_future<void> gate = let_go.get_future().share();
  auto& update = testing::update_context(app);
  // The shared_future is copied into the wrapper, and real keeps the original removal, so after
  // the gate opens the actual folders are still removed.
  update.remove_leftovers = [gate, real = update.remove_leftovers](const std::vector<std::filesystem::path>& folders) {
    gate.wait();
    real(folders);
  };

  auto started = std::async(std::launch::async, [&] { start_desktop_update_loop(app, std::chrono::hours(1), std::chrono::hours(1)); });
  const bool returned = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool left_meanwhile = std::filesystem::exists(leftover);
  let_go.set_value();
  EXPECT_TRUE(returned) << "the start waited for the removal";
  EXPECT_TRUE(left_meanwhile);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(leftover); }));
}

}  // namespace
}  // namespace korvalent::desktop_update
