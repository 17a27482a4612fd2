/*
 * Tests that resolve_agent_computer_status reads the gateway's state from files under the app
 * directory (pairing, pid, checkpoints, the turned-off switch) and from whether the named process
 * is alive. It probes the container engine socket only once the gateway runs and reports online.
 * Every test starts from a new environment, a started shell, an app handle and a tray state whose
 * docker_probe_cache keeps the probe result between resolves. DOCKER_HOST is pointed at a socket
 * inside the test's home, and the variables that could lead the probe to this machine's own
 * engines are unset. After changing the engine socket, a test calls tray.invalidate() before
 * resolving again.
 */
#include <gtest/gtest.h>

#include "agent_computer_status/status.h"
#include "menubar/tray_state.h"
#include "support/environment.h"
#include "support/status_fixture.h"

namespace korvalent::gateway {
namespace {

using korvalent::testing::GatewayFiles;
using korvalent::testing::LiveProcess;
using korvalent::testing::ScopedEnv;
using korvalent::testing::UnixListener;
using S = agent_computer_status::AgentComputerStatus;

class StatusGathering : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app handle is made from the shell, so the shell is started first.
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
  }
  // Every call passes the same tray cache, so a probe stored by one resolve is what probe_cached()
  // sees and what a later resolve may reuse.
  S resolve() { return agent_computer_status::resolve_agent_computer_status(app, tray.docker_probe_cache); }
  bool probe_cached() {
    // Reports whether any probe result has been stored in the cache at all, whatever that result
    // was.
    return *tray.docker_probe_cache.with([](auto& entry) { return entry.has_value(); });
  }
  std::filesystem::path engine_socket() const { return env.home() / "engine.sock"; }

  testing::TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app;
  menubar::TrayState tray;
  // Members are built in declaration order, so env exists before disk and docker_host read its
  // paths.
  GatewayFiles disk{env.app_dir()};
  // Points the probe at engine.sock in the test's home, where a test can put a listener, a dead
  // socket or nothing.
  ScopedEnv docker_host{"DOCKER_HOST", "unix://" + engine_socket().string()};
  // Nothing of this machine's own engines or docker settings takes part.
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv docker_config{"DOCKER_CONFIG", std::nullopt};
  ScopedEnv docker_context{"DOCKER_CONTEXT", std::nullopt};
};

// Pairing is checked before the switch, so a directory with only the turned-off mark still reads
// as not set up.
TEST_F(StatusGathering, AnEmptyGatewayDirectoryIsNotSetUpEvenWhenTurnedOff) {
  std::filesystem::create_directories(disk.gateway_dir());
  disk.turn_off();
  EXPECT_EQ(resolve(), S::NotSetUp);
}

TEST_F(StatusGathering, TurnedOffOutranksARunningGateway) {
  LiveProcess gateway;
  disk.mark_paired();
  disk.write_pid(gateway.pid());
  disk.report_online();
  disk.turn_off();
  EXPECT_EQ(resolve(), S::TurnedOff);
}

TEST_F(StatusGathering, PairedWithoutALiveGatewayIsOfflineAndNeverProbes) {
  // A listener that would answer the probe; its connection count shows whether a probe was made at
  // all.
  UnixListener engine(engine_socket(), UnixListener::Mode::Reply, "HTTP/1.1 200 OK\r\n\r\n");
  disk.mark_paired();
  disk.report_online();
  EXPECT_EQ(resolve(), S::Offline);  // no gateway.pid

  // A pid file alone is not enough: the process it names must still be alive, so an ended process
  // reads as offline too.
  LiveProcess ended;
  disk.write_pid(ended.pid());
  ended.end();
  EXPECT_EQ(resolve(), S::Offline);
  // Neither offline case reaches the engine or fills the cache.
  EXPECT_EQ(engine.connections(), 0);
  EXPECT_FALSE(probe_cached());
}

TEST_F(StatusGathering, TheGatewaysOwnReportWhileItRuns) {
  LiveProcess gateway;
  disk.mark_paired();
  disk.write_pid(gateway.pid());
  EXPECT_EQ(resolve(), S::Connecting);  // no checkpoints.json yet

  // A report with no healthState is not reporting. With healthState reconnecting, the gateway is
  // still connecting. An online report stamped long ago is stale.
  disk.write_checkpoints(R"({"updatedAt":"2025-03-01T10:00:00Z"})");
  EXPECT_EQ(resolve(), S::NotReporting);

  disk.write_checkpoints(R"({"healthState":"reconnecting"})");
  EXPECT_EQ(resolve(), S::Connecting);

  disk.write_checkpoints(R"({"healthState":"online","updatedAt":"2025-03-01T10:00:00Z"})");
  EXPECT_EQ(resolve(), S::NotReporting);  // stale
}

TEST_F(StatusGathering, OnlineAndFreshDependsOnlyOnAnEngineFoundDown) {
  // A system socket could be found by the probe and change the outcome, so the test does not run
  // on such a machine.
  if (std::filesystem::exists("/var/run/docker.sock")) GTEST_SKIP() << "this machine has a system Docker socket";
  LiveProcess gateway;
  disk.mark_paired();
  disk.write_pid(gateway.pid());
  disk.report_online();
  // A missing socket file does not count as the engine being down.
  EXPECT_EQ(resolve(), S::Connected);  // no socket file anywhere
  EXPECT_TRUE(probe_cached());

  // A socket file with nobody listening does count as down. The cached probe is dropped so the new
  // file is probed.
  testing::make_dead_socket(engine_socket());
  tray.invalidate();
  EXPECT_EQ(resolve(), S::ConnectedNoDocker);
}

#if defined(__linux__)
// A desktop session rarely sets DOCKER_HOST: the engine the user runs
// (Podman's service here) decides whether the status warns.
TEST_F(StatusGathering, TheUsersOwnEngineDecidesTheWarning) {
  // Unsets DOCKER_HOST so the engine is found under XDG_RUNTIME_DIR, here run/ inside the test
  // home.
  ScopedEnv no_docker_host("DOCKER_HOST", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (env.home() / "run").string());
  const auto podman = env.home() / "run/podman/podman.sock";
  LiveProcess gateway;
  disk.mark_paired();
  disk.write_pid(gateway.pid());
  disk.report_online();

  testing::make_dead_socket(podman);
  EXPECT_EQ(resolve(), S::ConnectedNoDocker);

  // The dead socket file is removed first so the listener can bind at the same path.
  std::filesystem::remove(podman);
  UnixListener engine(podman, UnixListener::Mode::Reply, "HTTP/1.1 200 OK\r\n\r\n");
  tray.invalidate();
  EXPECT_EQ(resolve(), S::Connected);
  // Exactly one connection: the probe made after invalidate().
  EXPECT_EQ(engine.connections(), 1);
}
#endif

}  // namespace
}  // namespace korvalent::gateway
