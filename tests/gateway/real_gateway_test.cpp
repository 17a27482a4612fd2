// The real gateway program under Node.js against the real devserver.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "core/pid.h"
#include "gateway/launch.h"
#include "gateway/power.h"
#include "gateway/state_files.h"
#include "platform/text/utf8.h"
#include "support/build_paths.h"
#include "support/dev_server.h"
#include "support/launch_fixture.h"

namespace korvalent::gateway {
namespace {

using testing::error_of;
using testing::eventually;
using testing::ScopedEnv;
using testing::slurp;

// Root under which the built entry script korvalent-gateway/dist/index.js must exist.
const std::filesystem::path kSourceDir = testing::source_dir();

// The gateways serving (or about to serve) a state directory: processes
// running the entry script with that directory in their environment, login
// item installs aside.
std::vector<uint32_t> gateways_serving(const std::filesystem::path& dir) {
  const std::string script = (kSourceDir / "korvalent-gateway/dist/index.js").string();
  // /proc/<pid>/environ separates entries with NUL. The trailing NUL stops dir /s from also
  // matching a process whose directory is /s/x.
  const std::string setting = "KORVALENT_GATEWAY_STATE_DIR=" + dir.string() + '\0';
  std::vector<uint32_t> found;
  std::error_code ec;
  // The error_code overload ends the loop quietly when /proc cannot be read, instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    uint32_t pid = 0;
    // Entries of /proc whose names are not process ids are skipped.
    if (!text::parse_u32(entry.path().filename().string(), pid)) continue;
    auto args = os::command_line(pid);
    // Only processes whose argument list holds the exact entry script path count.
    if (!args || std::find(args->begin(), args->end(), script) == args->end()) continue;
    const std::string environ = slurp(entry.path() / "environ");
    if (environ.find(setting) != std::string::npos &&
        environ.find("KORVALENT_GATEWAY_INSTALL_SUPERVISOR=1") == std::string::npos)
      found.push_back(pid);
  }
  return found;
}

// Runs the built gateway under Node.js. TearDown kills whatever the pid file or the sidecar child
// still names, reaping the child.
class RealGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kSourceDir / "korvalent-gateway/dist/index.js"))
        << "build the gateway first: npm ci --prefix korvalent-gateway && npm run build --prefix korvalent-gateway";
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    app->sidecar.manage(sidecar);
    gateway_dir = gateway_state_dir(app).value();
  }
  void TearDown() override {
    // app is only set once SetUp gets past the entry-script check, so nothing needs killing
    // otherwise.
    if (!app) return;  // set-up stopped before anything started
    // Whatever a failed test left running ends here.
    if (auto pid = read_gateway_pid(app)) ::kill(static_cast<pid_t>(*pid), SIGKILL);
    // Killed child is waited on inside the sidecar lock so it does not stay a zombie.
    sidecar->sidecars.with([](Sidecars& sidecars) {
      if (!sidecars.gateway_child) return;
      ::kill(static_cast<pid_t>(sidecars.gateway_child->id()), SIGKILL);
      (void)sidecars.gateway_child->wait();
    });
  }

  bool reports(const std::string& health) {
    // Polls until the gateway's checkpoints file reports the given health state.
    return eventually([&] { return read_gateway_checkpoints(gateway_dir).health_state == health; });
  }
  bool signalled(const std::string& signal, uint32_t pid) {
    // Looks in the kill log for a line "<signal> <pid>", for example "-TERM 4321".
    return slurp(kill_log).find(signal + " " + std::to_string(pid) + "\n") != std::string::npos;
  }
  std::filesystem::path unit() const {
    return env.home() / ".config/systemd/user/ai.korvalent.agent-computer.service";
  }

  testing::TestEnvironment env;
  // A 100 ms heartbeat and a 2 s request timeout, both in the gateway's own environment variables,
  // so health states can change within eventually's polling.
  ScopedEnv heartbeat{"KORVALENT_GATEWAY_HEARTBEAT_MS", "100"};
  ScopedEnv request_timeout{"KORVALENT_GATEWAY_REQUEST_TIMEOUT_MS", "2000"};
  ScopedEnv label{"KORVALENT_LAUNCHD_LABEL", std::nullopt};
  std::filesystem::path systemctl_log = env.recording_command("systemctl");
  // Logs every kill call and forwards it to /bin/kill, so signals are both real and visible.
  std::filesystem::path kill_log = env.recording_command("kill", "exec /bin/kill \"$@\"");
  testing::TestShell shell;
  core::AppHandle app;
  std::shared_ptr<SidecarState> sidecar = std::make_shared<SidecarState>();
  std::filesystem::path gateway_dir;
};

TEST_F(RealGateway, PairsGoesOnlineLosesTheServerAndIsTurnedOff) {
  testing::DevServer server(env.home());
  // The URL has a trailing slash and the workspace and name are padded. The recorded context keeps
  // the URL as server.api_url and the workspace trimmed to ws_dev, and has no name.
  auto started = pair_and_start_gateway(
      app, {server.api_url + "/", server.pairing_token(), " ws_dev ", " Test Mac ", "Dev workspace"});
  ASSERT_TRUE(started) << started.error();
  const uint32_t pid = started->pid.value();
  EXPECT_TRUE(started->started);
  EXPECT_EQ(started->state_dir, gateway_dir.string());
  EXPECT_EQ(started->gateway_id, read_gateway_identity(gateway_dir));
  ASSERT_TRUE(started->gateway_id);
  EXPECT_EQ(started->gateway_id->rfind("gw_", 0), 0u);
  EXPECT_TRUE(started->supervisor.attempted);
  EXPECT_TRUE(started->supervisor.ok) << started->supervisor.detail;
  EXPECT_FALSE(text::is_blank(started->supervisor.detail));
  EXPECT_EQ(slurp(app->shell.app_data_dir(app->build.bundle_id).value() / "gateway.pid"), std::to_string(pid));
  EXPECT_EQ(read_pairing_context(app), (PairingContext{server.api_url, "ws_dev", "Dev workspace"}));
  EXPECT_TRUE(std::filesystem::exists(unit()));
  // Installing the systemd unit reloads, enables, then restarts it without blocking, in that
  // order.
  EXPECT_EQ(slurp(systemctl_log),
            "--user daemon-reload\n"
            "--user enable ai.korvalent.agent-computer.service\n"
            "--user restart --no-block ai.korvalent.agent-computer.service\n");

  EXPECT_TRUE(reports("online"));
  EXPECT_TRUE(read_gateway_checkpoints(gateway_dir).age.has_value());

  // A second pairing with an unused token finds the running gateway and reports the same pid.
  auto again = pair_and_start_gateway(app, {server.api_url, "kpt_unused", "ws_dev", std::nullopt, std::nullopt});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->already_running);
  EXPECT_EQ(again->pid, pid);
  EXPECT_EQ(again->supervisor.detail, "Already running.");

  // Stopping the server moves the gateway's reported health to reconnecting.
  server.stop();
  EXPECT_TRUE(reports("reconnecting"));

  ASSERT_TRUE(disconnect_agent_computer(app));
  EXPECT_TRUE(is_turned_off_by_owner(app));
  EXPECT_EQ(read_gateway_pid(app), std::nullopt);
  EXPECT_FALSE(core::process_running(pid));
  EXPECT_FALSE(std::filesystem::exists(unit()));
  // Disconnect stopped the gateway with SIGTERM, cleared the pid file and disabled the unit.
  EXPECT_TRUE(signalled("-TERM", pid));
  EXPECT_NE(slurp(systemctl_log).find("--user disable --now --no-block ai.korvalent.agent-computer.service\n"), std::string::npos);
}

TEST_F(RealGateway, AnOutsideGatewayEndsOnTermAndReconnectBringsItBack) {
  testing::DevServer server(env.home());
  ASSERT_TRUE(write_pairing_context(app, {server.api_url, "ws_dev", "Dev workspace"}));
  const auto entry = (kSourceDir / "korvalent-gateway/dist/index.js").string();
  // A gateway started outside the app, with the pairing token in its environment, and then
  // recorded in gateway.pid.
  testing::OutsideProcess earlier("exec node '" + entry + "'", env.home(),
                                  {{"KORVALENT_GATEWAY_API_URL", server.api_url},
                                   {"KORVALENT_GATEWAY_STATE_DIR", gateway_dir.string()},
                                   {"KORVALENT_GATEWAY_DESKTOP_MANAGED", "1"},
                                   {"KORVALENT_GATEWAY_PAIRING_TOKEN", server.pairing_token()}});
  ASSERT_TRUE(write_gateway_pid(app, earlier.pid()));
  ASSERT_TRUE(reports("online"));

  ASSERT_TRUE(disconnect_agent_computer(app));
  EXPECT_TRUE(signalled("-TERM", earlier.pid()));
  // Disconnect ends this gateway with SIGTERM alone and never escalates to SIGKILL.
  EXPECT_FALSE(signalled("-KILL", earlier.pid()));
  EXPECT_FALSE(core::process_running(earlier.pid()));
  EXPECT_TRUE(is_turned_off_by_owner(app));
  EXPECT_EQ(read_gateway_pid(app), std::nullopt);

  // Back with the credentials the first registration left, and no token.
  std::filesystem::remove(gateway_dir / "checkpoints.json");
  // Checkpoints were deleted first, so "online" below can only come from the new gateway.
  ASSERT_TRUE(reconnect_agent_computer(app));
  EXPECT_FALSE(is_turned_off_by_owner(app));
  auto pid = read_gateway_pid(app);
  ASSERT_TRUE(pid);
  EXPECT_NE(*pid, earlier.pid());
  EXPECT_TRUE(core::process_running(*pid));
  auto environ = slurp("/proc/" + std::to_string(*pid) + "/environ");
  // The trailing NUL makes this an exact match on the API URL value.
  EXPECT_NE(environ.find(std::string("KORVALENT_GATEWAY_API_URL=") + server.api_url + '\0'), std::string::npos);
  EXPECT_EQ(environ.find("KORVALENT_GATEWAY_PAIRING_TOKEN="), std::string::npos);
  EXPECT_TRUE(reports("online"));
}

// The app's start-up cut short at random moments, again and again: a gateway
// that a killed start-up left unrecorded is found by the next one instead of
// joined by a second, and Disconnect stops whichever serves. Every second
// round ends in a Disconnect, so start-ups keep launching gateways.
TEST_F(RealGateway, StartUpsKilledAtRandomMomentsLeaveOneGatewayThatDisconnectStops) {
  testing::DevServer server(env.home());
  // The first pairing leaves registration credentials, and the disconnect leaves the owner's
  // choice set as off.
  auto paired = pair_and_start_gateway(app, {server.api_url, server.pairing_token(), "ws_dev", std::nullopt, "Dev"});
  ASSERT_TRUE(paired) << paired.error();
  ASSERT_TRUE(reports("online"));
  ASSERT_TRUE(disconnect_agent_computer(app));

  // The seed is traced so a failing run can be replayed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 2000);
  // The starter binary runs as its own process with output discarded, so it can be killed at any
  // moment.
  os::Command start_up{testing::built("korvalent_gateway_starter"), {}};
  start_up.out = os::Stdio::Discard;
  start_up.err = os::Stdio::Discard;
  // Until no gateway is on its way up: at most one runs, and it holds the lock
  // under its own pid.
  auto settled = [&] {
    auto serving = gateways_serving(gateway_dir);
    if (serving.empty()) return true;
    auto held = os::held_lock_content(gateway_dir / "gateway.lock");
    // Settled means either no gateway serves the directory, or one does and gateway.lock is held
    // with its pid as content.
    return serving.size() == 1 && held && text::trim(*held) == std::to_string(serving[0]);
  };
  // Twenty rounds: even rounds clear the choice and start up without checking. Odd rounds start up
  // again and must find any gateway the even round left, then wait to settle and disconnect.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 2 == 0) {
      ASSERT_TRUE(set_turned_off_by_owner(app, false));
    }
    auto app_copy = os::spawn(start_up);
    ASSERT_TRUE(app_copy) << app_copy.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ::kill(static_cast<pid_t>(app_copy->id()), SIGKILL);
    (void)app_copy->wait();
    if (round % 2 == 0) continue;
    ASSERT_TRUE(eventually(settled)) << gateways_serving(gateway_dir).size() << " gateways serve the directory";
    ASSERT_TRUE(disconnect_agent_computer(app));
    EXPECT_TRUE(eventually([&] { return gateways_serving(gateway_dir).empty(); }))
        << "Disconnect left " << gateways_serving(gateway_dir).size() << " gateways serving";
  }

  // The app starts once more and stays.
  ASSERT_TRUE(set_turned_off_by_owner(app, false));
  // The final start-up is left running until exactly one gateway serves and gateway.pid names it.
  auto last = os::spawn(start_up);
  ASSERT_TRUE(last) << last.error();
  std::vector<uint32_t> serving;
  EXPECT_TRUE(eventually([&] {
    serving = gateways_serving(gateway_dir);
    return serving.size() == 1 && read_gateway_pid(app) == serving[0];
  })) << serving.size() << " gateways serve the directory";
  ::kill(static_cast<pid_t>(last->id()), SIGKILL);
  (void)last->wait();

  // The last disconnect must leave no gateway serving the directory.
  ASSERT_TRUE(disconnect_agent_computer(app));
  EXPECT_TRUE(eventually([&] { return gateways_serving(gateway_dir).empty(); }))
      << gateways_serving(gateway_dir).size() << " gateways still serve the directory";
}

}  // namespace
}  // namespace korvalent::gateway
