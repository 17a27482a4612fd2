/*
 * Tests the owner's reconnect and disconnect actions on top of the fake gateway fixture. Reconnect
 * reads the pairing context from the app data directory and clears the turned-off marker. It then
 * starts a gateway with no pairing token, and it shows the main window whenever it cannot do this.
 * Disconnect records the owner's choice before doing anything else, then removes the systemd unit
 * and stops the gateway named in gateway.pid. SetUp gives the sidecar state to the app and
 * installs the app hooks before each test.
 */
#include "gateway/power.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/startup.h"
#include "core/pid.h"
#include "gateway/launch.h"
#include "gateway/state_files.h"
#include "support/launch_fixture.h"

namespace korvalent::gateway {
namespace {

using testing::error_of;
using testing::slurp;

// Error expected whenever the pairing context is missing or lacks a usable API URL or workspace.
const std::string kNotRecorded = "This computer's connection details aren't recorded here.";

class PowerActions : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    app->sidecar.manage(sidecar);
    app::set_app_hooks(app);
  }
  // True once the test shell has logged a "show main" call.
  bool window_came_up() {
    auto calls = shell.calls();
    return std::find(calls.begin(), calls.end(), "show main") != calls.end();
  }
  // Lets a test check that reconnect clears the owner's turned-off choice.
  void turn_off_marker() { ASSERT_TRUE(os::write_file(app_dir() / "turned-off.marker", "x")); }
  std::filesystem::path unit() const {
    return env.home() / ".config" / "systemd" / "user" / "ai.korvalent.agent-computer.service";
  }
};

// A missing file, a blank or null workspaceId, and a blank or missing apiBaseUrl all fail the same
// way. Each shows the window and clears the marker regardless, and starts() stays empty across
// every case.
TEST_F(PowerActions, ReconnectWithoutUsableDetailsBringsUpTheWindow) {
  struct Case {
    const char* context;  // nullptr: no file
  } cases[] = {{nullptr},
               {R"({"apiBaseUrl":"https://api.test","workspaceId":"  "})"},
               {R"({"apiBaseUrl":" ","workspaceId":"ws_1"})"},
               {R"({"workspaceId":"ws_1"})"},
               {R"({"apiBaseUrl":"https://api.test","workspaceId":null})"}};
  for (const auto& c : cases) {
    // Removed first so the nullptr case really has no file left by the case before it.
    std::filesystem::remove(app_dir() / "pairing-context.json");
    if (c.context) {
      ASSERT_TRUE(os::write_file(app_dir() / "pairing-context.json", c.context));
    }
    turn_off_marker();
    shell.clear_calls();
    EXPECT_EQ(error_of(reconnect_agent_computer(app)), kNotRecorded) << (c.context ? c.context : "no file");
    EXPECT_TRUE(window_came_up());
    EXPECT_FALSE(is_turned_off_by_owner(app));
  }
  EXPECT_EQ(starts(), std::vector<std::string>{});
}

TEST_F(PowerActions, ReconnectStartsFromTheRecordedWorkspaceWithoutAToken) {
  ASSERT_TRUE(os::write_file(app_dir() / "pairing-context.json",
                                R"({"apiBaseUrl":"https://api.test/v1","workspaceId":"ws_1","workspaceLabel":"Team"})"));
  turn_off_marker();
  ASSERT_TRUE(reconnect_agent_computer(app));
  ASSERT_EQ(starts().size(), 1u);
  auto line = starts()[0];
  // The start line's tail shows the recorded API URL, the gateway dir under the app data
  // directory, managed=1, and that neither a token nor a name was passed.
  EXPECT_EQ(line.substr(line.find(" api=") + 1), "api=https://api.test/v1 dir=" + (app_dir() / "gateway").string() +
                                                     " managed=1 token=unset name=unset");
  EXPECT_EQ(read_pairing_context(app), (PairingContext{"https://api.test/v1", "ws_1", "Team"}));
  EXPECT_FALSE(is_turned_off_by_owner(app));
  EXPECT_EQ(slurp(app_dir() / "gateway.pid"), std::to_string(own_child_pid().value()));
  EXPECT_FALSE(window_came_up());

  // Already running: success without a second gateway.
  turn_off_marker();
  // A second reconnect while the child still runs succeeds with no new start, and still clears the
  // marker written just before it.
  ASSERT_TRUE(reconnect_agent_computer(app));
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_FALSE(is_turned_off_by_owner(app));
}

// A gateway exiting 4 at once makes the start error the reconnect's error. The window still comes
// up and the marker is still cleared.
TEST_F(PowerActions, AFailedStartIsTheReconnectsError) {
  fake_gateway("exit 4");
  ASSERT_TRUE(write_pairing_context(app, {"https://api.test", "ws_1", ""}));
  turn_off_marker();
  EXPECT_EQ(error_of(reconnect_agent_computer(app)),
            "The Rorez Iruzadar gateway exited immediately after starting (status exit status: 4). Check that the "
            "bundled gateway resources are present and Node.js is available.");
  EXPECT_TRUE(window_came_up());
  EXPECT_FALSE(is_turned_off_by_owner(app));
}

// The first disconnect, with nothing running or installed, still succeeds and marks. The systemctl
// log shows one removal per disconnect, so removal runs even with no unit file.
TEST_F(PowerActions, DisconnectMarksRemovesAndStops) {
  auto systemctl_log = env.recording_command("systemctl");
  EXPECT_TRUE(disconnect_agent_computer(app));  // nothing running, nothing installed
  EXPECT_TRUE(is_turned_off_by_owner(app));

  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  std::filesystem::create_directories(unit().parent_path());
  ASSERT_TRUE(os::write_file(unit(), "[Service]\n"));
  EXPECT_TRUE(disconnect_agent_computer(app));
  EXPECT_TRUE(is_turned_off_by_owner(app));
  EXPECT_FALSE(std::filesystem::exists(unit()));
  EXPECT_FALSE(core::process_running(gateway->pid()));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
  const std::string removal = "--user disable --now --no-block ai.korvalent.agent-computer.service\n--user daemon-reload\n";
  EXPECT_EQ(slurp(systemctl_log), removal + removal);
}

// A directory at the marker path makes recording fail. The missing systemctl calls, the live
// gateway and the kept pid show nothing else was tried.
TEST_F(PowerActions, DisconnectThatCannotRecordTheChoiceDoesNothingElse) {
  auto systemctl_log = env.recording_command("systemctl");
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  std::filesystem::create_directories(app_dir() / "turned-off.marker" / "inside");
  EXPECT_EQ(error_of(disconnect_agent_computer(app)),
            "Failed to write " + (app_dir() / "turned-off.marker").string() + ": Is a directory");
  EXPECT_EQ(slurp(systemctl_log), "");
  EXPECT_TRUE(core::process_running(gateway->pid()));
  EXPECT_EQ(read_gateway_pid(app), gateway->pid());
}

// The unit path is a directory, so removal fails. The fake kill forwards only -0 probes to
// /bin/kill and ignores every other signal, so the gateway cannot be stopped. The two messages are
// joined with one space, and the marker is still set.
TEST_F(PowerActions, DisconnectJoinsBothFailuresWithASpace) {
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  std::filesystem::create_directories(unit());
  env.fake_command("kill", "[ \"$1\" = -0 ] && exec /bin/kill \"$@\"; exit 0");
  EXPECT_EQ(error_of(disconnect_agent_computer(app)),
            "Automatic start could not be turned off (" + unit().string() +
                ": Is a directory), so this computer may start serving again after you restart it. "
                "This computer could not be stopped. It may still be serving your agents.");
  EXPECT_TRUE(is_turned_off_by_owner(app));
}

}  // namespace
}  // namespace korvalent::gateway
