// Which process counts as the gateway: never a stranger behind a recorded
// pid, never a zombie of this run, always in a session of its own.
#include "gateway/gateway_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "agent_computer_status/status.h"
#include "core/pid.h"
#include "gateway/launch.h"
#include "gateway/power.h"
#include "gateway/state_files.h"
#include "support/launch_fixture.h"
#include "support/status_fixture.h"

namespace korvalent::gateway {
namespace {

using testing::error_of;
using testing::slurp;

class GatewayProcess : public testing::FakeGatewayTest {
 protected:
  void SetUp() override {
    FakeGatewayTest::SetUp();
    app->sidecar.manage(sidecar);
    ASSERT_TRUE(os::write_file(app_dir() / "gateway" / "identity.json", R"({"gatewayId":"gw_1"})"));
  }
  Result<GatewayStartResult> start() {
    return pair_and_start_gateway(app, *sidecar, {"https://api.test", std::nullopt, "ws_1", std::nullopt, "L"});
  }
  std::filesystem::path lock_file() const { return app_dir() / "gateway" / "gateway.lock"; }
  // Serves holding gateway.lock as the gateway program does, with `content`
  // written there ("$$": its own pid); a copy that finds it held leaves.
  void hold_lock_when_serving(const std::string& content) {
    fake_gateway("exec perl -MFcntl=:flock -e 'open(my $lock, \"+>>\", shift) or die; "
                 "flock($lock, LOCK_EX | LOCK_NB) or exit 0; truncate($lock, 0); syswrite($lock, shift); sleep 60' '" +
                 lock_file().string() + "' \"" + content + "\" \"$@\"");
  }
};

// A recorded pid that is no process id (it would reach kill as -1, every
// process of the user) or that now names an unrelated process: the app
// neither believes the gateway runs nor signals it. The `kill` here logs and
// answers "alive" to everything, as it would for any live process.
TEST_F(GatewayProcess, ARecordedPidThatIsNotTheGatewayIsNeverSignalledNorBelieved) {
  testing::OutsideProcess stranger("exec sleep 60", env.home());
  struct Row {
    const char* name;
    std::string recorded;
  } rows[] = {{"beyond a process id", "4294967295"}, {"reused by another program", std::to_string(stranger.pid())}};
  for (const auto& row : rows) {
    auto kill_log = env.recording_command("kill");
    ASSERT_TRUE(os::write_file(app_dir() / "gateway.pid", row.recorded));
    EXPECT_TRUE(disconnect_agent_computer(app)) << row.name;
    EXPECT_EQ(slurp(kill_log).find(row.recorded), std::string::npos) << row.name << ": " << slurp(kill_log);
    EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid")) << row.name;

    ASSERT_TRUE(os::write_file(app_dir() / "gateway.pid", row.recorded));
    auto started = start();
    ASSERT_TRUE(started) << row.name << ": " << started.error();
    EXPECT_TRUE(started->started) << row.name;
    EXPECT_EQ(slurp(kill_log).find(row.recorded), std::string::npos) << row.name << ": " << slurp(kill_log);
    end_own_gateway();
    std::filesystem::remove(kill_log);
  }
  EXPECT_EQ(::kill(static_cast<pid_t>(stranger.pid()), 0), 0);
}

// Killed under the running app, this run's gateway child is reaped by the
// next status refresh, which then shows it offline.
TEST_F(GatewayProcess, AGatewayKilledUnderTheAppIsOfflineAtTheNextRefresh) {
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const uint32_t pid = *started->pid;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return testing::ended_unreaped(pid); }));

  agent_computer_status::DockerProbeCache cache;
  EXPECT_EQ(agent_computer_status::resolve_agent_computer_status(app, cache), agent_computer_status::AgentComputerStatus::Offline);
  EXPECT_FALSE(testing::ended_unreaped(pid));
  EXPECT_EQ(own_child_pid(), std::nullopt);
}

// Ctrl-C in the app's terminal goes to the terminal's foreground process
// group, and a closed terminal hangs up its session: the gateway is in
// neither.
TEST_F(GatewayProcess, TheGatewayRunsInASessionOfItsOwn) {
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const auto pid = static_cast<pid_t>(*started->pid);
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));
}

TEST_F(GatewayProcess, OnlyThisUsersProcessesRunningTheEntryScriptAreTheGateway) {
  testing::OutsideProcess stranger("exec sleep 60", env.home());
  auto gateway = outside_gateway();
  testing::LiveProcess development;  // runs the repository's entry script
  EXPECT_TRUE(is_gateway_process(app, gateway->pid()));
  EXPECT_TRUE(is_gateway_process(app, development.pid()));
  EXPECT_FALSE(is_gateway_process(app, stranger.pid()));
  for (uint32_t not_a_process : {0u, 4294967295u, 2147483648u}) EXPECT_FALSE(is_gateway_process(app, not_a_process));
}

// The gateway is whoever holds gateway.lock. Found there, it is recorded in
// place of a missing or stale gateway.pid, is not joined by a second, and is
// the one Disconnect stops; what gateway.pid named is never signalled.
TEST_F(GatewayProcess, TheLocksHolderIsTheGatewayWhateverGatewayPidSays) {
  testing::OutsideProcess stranger("exec sleep 60", env.home());
  auto ended = os::spawn({"true", {}});
  ASSERT_TRUE(ended);
  const uint32_t dead = ended->id();
  (void)ended->wait();
  const std::optional<std::string> records[] = {std::nullopt, "4294967295", std::to_string(stranger.pid()),
                                                std::to_string(dead)};
  hold_lock_when_serving("$$");
  for (const auto& recorded : records) {
    SCOPED_TRACE(recorded ? "gateway.pid says " + *recorded : "no gateway.pid");
    auto holder = outside_gateway();
    ASSERT_TRUE(testing::eventually([&] { return slurp(lock_file()) == std::to_string(holder->pid()); }));
    std::filesystem::remove(app_dir() / "gateway.pid");
    if (recorded) {
      ASSERT_TRUE(os::write_file(app_dir() / "gateway.pid", *recorded));
    }
    std::filesystem::remove(starts_log());
    auto kill_log = env.recording_command("kill", "exec /bin/kill \"$@\"");

    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->already_running);
    EXPECT_EQ(started->pid, holder->pid());
    EXPECT_EQ(starts().size(), 0u) << "a second gateway was launched";
    EXPECT_EQ(read_gateway_pid(app), holder->pid());

    EXPECT_TRUE(disconnect_agent_computer(app));
    EXPECT_NE(slurp(kill_log).find("-TERM " + std::to_string(holder->pid()) + "\n"), std::string::npos);
    EXPECT_TRUE(testing::eventually([&] { return !core::process_running(holder->pid()); }));
    if (recorded) {
      EXPECT_EQ(slurp(kill_log).find(*recorded), std::string::npos) << slurp(kill_log);
    }
    std::filesystem::remove(kill_log);
  }
  EXPECT_EQ(::kill(static_cast<pid_t>(stranger.pid()), 0), 0);
}

// Holding the lock without a valid pid written yet, a gateway is starting:
// no second one is launched beside it and nothing is signalled in its name.
TEST_F(GatewayProcess, AGatewayHoldingTheLockBeforeNamingItselfIsNeitherJoinedNorSignalled) {
  for (const std::string content : {"", "4294967295"}) {
    SCOPED_TRACE("gateway.lock says \"" + content + "\"");
    hold_lock_when_serving(content);
    auto holder = outside_gateway();
    ASSERT_TRUE(testing::eventually([&] { return os::held_lock_content(lock_file()) == content; }));
    std::filesystem::remove(starts_log());
    auto kill_log = env.recording_command("kill", "exec /bin/kill \"$@\"");

    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->already_running);
    EXPECT_EQ(started->pid, std::nullopt);
    EXPECT_EQ(starts().size(), 0u) << "a second gateway was launched";

    EXPECT_EQ(error_of(disconnect_agent_computer(app)),
              "This computer could not be stopped. It may still be serving your agents.");
    EXPECT_EQ(slurp(kill_log).find("-TERM"), std::string::npos) << slurp(kill_log);
    EXPECT_EQ(slurp(kill_log).find("-KILL"), std::string::npos) << slurp(kill_log);
    EXPECT_TRUE(core::process_running(holder->pid()));
  }
}

}  // namespace
}  // namespace korvalent::gateway
