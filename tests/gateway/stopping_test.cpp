/*
 * Drives stop_gateway_process, quiesce_gateway_for_update and resume_gateway_after_failed_update
 * against fake gateways from the launch fixture. A recording kill or systemctl replaces the real
 * one, so each test can read back which signals went to which pid. A gateway is either this run's
 * own child, started through pair_and_start_gateway and held in the sidecar slot, or an outside
 * process whose id is only written to gateway.pid. Tests then check the signals sent, whether the
 * process still runs, whether gateway.pid and the slot were cleared, and what reached standard
 * error.
 */
#include "gateway/stopping.h"

#include <gtest/gtest.h>

#include "core/pid.h"
#include "gateway/launch.h"
#include "gateway/state_files.h"
#include "support/launch_fixture.h"

namespace korvalent::gateway {
namespace {

using testing::error_of;
using testing::slurp;

// The exact error a stop yields when the gateway still runs after TERM and KILL; the quiesce test
// also expects it inside its second stderr line.
const std::string kCouldNotStop = "This computer could not be stopped. It may still be serving your agents.";

class StopGateway : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    // Hands the fixture's sidecar to the app, so starting and stopping go through the same sidecar
    // whose slot own_child_pid reads.
    app->sidecar.manage(sidecar);
  }
  uint32_t start_own_gateway() {
    // Optional fields are left empty; a failed start throws with its error text, so the test
    // aborts instead of going on with no pid.
    auto started = pair_and_start_gateway(app, *sidecar, {"https://api.test", std::nullopt, "ws_1", std::nullopt, "L"});
    if (!started || !started->pid) throw std::runtime_error(error_of(started));
    return *started->pid;
  }
  // A `kill` that logs its arguments and does the real thing.
  std::filesystem::path logging_kill() { return env.recording_command("kill", "exec /bin/kill \"$@\""); }
  // Matches a whole "signal pid" log line, so pid 12 does not match a line for pid 123.
  bool signalled(const std::filesystem::path& log, const std::string& signal, uint32_t pid) {
    return slurp(log).find(signal + " " + std::to_string(pid) + "\n") != std::string::npos;
  }
};

TEST_F(StopGateway, WithoutARecordedGatewayNothingIsSignalled) {
  uint32_t own = start_own_gateway();
  // Only the recorded id goes; the own child keeps running in the slot, so the stop is shown to
  // act on gateway.pid alone.
  clear_gateway_pid(app);
  auto kill_log = logging_kill();
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_EQ(slurp(kill_log), "");
  EXPECT_EQ(own_child_pid(), own);  // the slot is not touched either
  EXPECT_TRUE(core::process_running(own));

  std::filesystem::remove(kill_log);
  // A stale record: the stop still succeeds and removes the file.
  ASSERT_TRUE(os::write_file(app_dir() / "gateway.pid", "4000000000"));
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_EQ(slurp(kill_log), "");  // no process has that id: nothing is even asked
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
  EXPECT_EQ(own_child_pid(), own);
}

TEST_F(StopGateway, AnOutsideGatewayThatEndsOnTermGetsNoKill) {
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  auto kill_log = logging_kill();
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_TRUE(signalled(kill_log, "-TERM", gateway->pid()));
  EXPECT_FALSE(signalled(kill_log, "-KILL", gateway->pid()));
  EXPECT_FALSE(core::process_running(gateway->pid()));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
}

TEST_F(StopGateway, AGatewayIgnoringTermIsKilled) {
  // The shell trap makes the fake gateway ignore TERM, so only the KILL that follows can end it.
  fake_gateway(std::string("trap '' TERM; ") + kServe);
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  auto kill_log = logging_kill();
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_TRUE(signalled(kill_log, "-TERM", gateway->pid()));
  EXPECT_TRUE(signalled(kill_log, "-KILL", gateway->pid()));
  EXPECT_FALSE(core::process_running(gateway->pid()));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
}

// This run's child is reaped as soon as it ends on TERM: it never lingers as
// a zombie that looks alive and earns a KILL.
TEST_F(StopGateway, ThisRunsChildIsReapedAndItsSlotEmptied) {
  uint32_t pid = start_own_gateway();
  auto kill_log = logging_kill();
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_TRUE(signalled(kill_log, "-TERM", pid));
  EXPECT_FALSE(signalled(kill_log, "-KILL", pid));
  EXPECT_EQ(own_child_pid(), std::nullopt);
  EXPECT_FALSE(core::process_running(pid));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
}

TEST_F(StopGateway, AGatewayThatSurvivesIsReportedAndForgotten) {
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  // This kill passes liveness probes (-0) to the real kill and swallows TERM and KILL, so the
  // gateway survives; the stop still deletes gateway.pid while returning kCouldNotStop.
  auto kill_log = env.recording_command("kill", "[ \"$1\" = -0 ] && exec /bin/kill \"$@\"; exit 0");
  EXPECT_EQ(error_of(stop_gateway_process(app)), kCouldNotStop);
  EXPECT_TRUE(signalled(kill_log, "-TERM", gateway->pid()));
  EXPECT_TRUE(signalled(kill_log, "-KILL", gateway->pid()));
  EXPECT_TRUE(core::process_running(gateway->pid()));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
}

// A child of this run that is not the recorded gateway is not waited for: it
// runs on, and waiting would hold the sidecar lock for as long as it does.
TEST_F(StopGateway, AnotherChildOfThisRunIsLeftRunning) {
  uint32_t own = start_own_gateway();
  auto recorded = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, recorded->pid()));
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_EQ(own_child_pid(), own);
  EXPECT_TRUE(core::process_running(own));
}

TEST_F(StopGateway, ABrokenSidecarLockDoesNotStopTheStop) {
  try {
    // The exception escapes while with holds the sidecar lock; the stop that follows must still
    // end the outside gateway.
    sidecar->sidecars.with([](Sidecars&) { throw std::runtime_error("broken while held"); });
  } catch (const std::runtime_error&) {
  }
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  EXPECT_TRUE(stop_gateway_process(app));
  EXPECT_FALSE(core::process_running(gateway->pid()));
}

TEST_F(StopGateway, QuiesceRemovesTheLoginItemAndStopsButKeepsTheOwnersRecords) {
  // Records systemctl calls instead of running the real tool.
  auto systemctl_log = env.recording_command("systemctl");
  {
    testing::StderrToFile err(env.home() / "stderr.txt");
    // First pass: no unit file, no gateway.pid and no marker, so both flags are false and nothing
    // is printed, yet systemctl is still asked to disable and reload.
    PausedGateway paused = quiesce_gateway_for_update(app);
    EXPECT_EQ(err.text(), "");  // nothing installed, nothing running: nothing to say
    EXPECT_FALSE(paused.was_serving);
    EXPECT_FALSE(paused.turned_off_by_owner);
  }
  EXPECT_EQ(slurp(systemctl_log), "--user disable --now --no-block ai.korvalent.agent-computer.service\n--user daemon-reload\n");

  ASSERT_TRUE(write_pairing_context(app, {"https://api.test", "ws_1", "L"}));
  ASSERT_TRUE(os::write_file(app_dir() / "turned-off.marker", "x"));
  auto unit = env.home() / ".config" / "systemd" / "user" / "ai.korvalent.agent-computer.service";
  // A directory where the unit file belongs, so turning off automatic start fails with "Is a
  // directory"; quiesce reports it and goes on to the stop.
  std::filesystem::create_directories(unit);
  auto gateway = outside_gateway();
  ASSERT_TRUE(write_gateway_pid(app, gateway->pid()));
  // The same swallowing kill as above makes the stop fail, which produces the second stderr line.
  env.fake_command("kill", "[ \"$1\" = -0 ] && exec /bin/kill \"$@\"; exit 0");
  testing::StderrToFile err(env.home() / "stderr.txt");
  PausedGateway paused = quiesce_gateway_for_update(app);
  EXPECT_TRUE(paused.was_serving);
  EXPECT_TRUE(paused.turned_off_by_owner);
  EXPECT_EQ(err.text(),
            "Could not unload the Rorez Iruzadar login item before updating: Automatic start could not be turned off (" +
                unit.string() +
                ": Is a directory), so this computer may start serving again after you restart it.\n"
                "Could not stop the Rorez Iruzadar before updating: " +
                kCouldNotStop + "\n");
  // The pairing context and the owner's marker survive the quiesce, so a later resume can still
  // tell what to bring back.
  EXPECT_EQ(read_pairing_context(app), (PairingContext{"https://api.test", "ws_1", "L"}));
  EXPECT_TRUE(is_turned_off_by_owner(app));
}

TEST_F(StopGateway, ResumeAfterAFailedUpdateBringsBackOnlyWhatThePauseStopped) {
  // Each case is a pause record and whether resume should start a gateway; only was_serving false
  // with turned_off_by_owner true stays stopped.
  struct Case {
    const char* name;
    PausedGateway paused;
    bool starts;
  } cases[] = {
      {"a serving gateway", {.was_serving = true, .turned_off_by_owner = false}, true},
      {"a gateway that had ended by itself", {.was_serving = false, .turned_off_by_owner = false}, true},
      {"a gateway serving although marked off", {.was_serving = true, .turned_off_by_owner = true}, true},
      {"a computer its owner turned off", {.was_serving = false, .turned_off_by_owner = true}, false},
  };
  ASSERT_TRUE(write_pairing_context(app, {"https://api.test/v1", "ws_1", "L"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the marker as the pause would have left it for this case.
    ASSERT_TRUE(set_turned_off_by_owner(app, c.paused.turned_off_by_owner));
    resume_gateway_after_failed_update(app, c.paused);
    // Resume does its work on workers; waits for them before reading the slot and the starts log.
    ASSERT_TRUE(testing::workers_finished(app, holders));
    EXPECT_EQ(own_child_pid().has_value(), c.starts);
    // The marker is cleared exactly when a start happens: in the serving-while-marked-off case it
    // goes from true to false.
    EXPECT_EQ(is_turned_off_by_owner(app), c.paused.turned_off_by_owner && !c.starts) << "the owner's marker";
    if (!c.starts) {
      EXPECT_EQ(starts(), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(slurp(app_dir() / "gateway.pid"), std::to_string(*own_child_pid()));
    EXPECT_NE(starts()[0].find(" api=https://api.test/v1 "), std::string::npos) << starts()[0];
    // The start carries the API from the stored pairing context; no token or name reaches it.
    EXPECT_NE(starts()[0].find(" token=unset name=unset"), std::string::npos) << starts()[0];
    // Stops this case's gateway and clears the starts log, so the next case's size check counts
    // only its own start.
    ASSERT_TRUE(stop_gateway_process(app));
    std::filesystem::remove(starts_log());
  }
}

TEST_F(StopGateway, ResumeAfterAFailedUpdateLogsWhyItCouldNot) {
  testing::StderrToFile err(env.home() / "stderr.txt");
  // No pairing context is written, so resume cannot start; the line is logged from a worker, hence
  // the wait with eventually.
  resume_gateway_after_failed_update(app, {.was_serving = true});
  const std::string line =
      "Could not restart the Rorez Iruzadar after a failed update: This computer's connection details aren't "
      "recorded here.\n";
  EXPECT_TRUE(testing::eventually([&] { return err.text().find(line) != std::string::npos; })) << err.text();
  EXPECT_EQ(starts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvalent::gateway
