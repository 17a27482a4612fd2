/*
 * Exercises desktop_pair_begin, desktop_pair_view and desktop_pair_cancel through the test shell's
 * command handler, as the page would call them. Each result is compared with view_of, which builds
 * the expected view from a phase and optional status through the same resolve_pair_view and
 * to_json path. Begin starts an attempt thread that opens the browser through a recording
 * xdg-open, and opened reads that log to find the callback port and state. The fixture counts
 * holders of the app handle after setup. Tests wait for the count to fall back to that number to
 * know the attempt threads have let go.
 */
#include "browser_pairing/pair_flow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include "app/command_table.h"
#include "browser_pairing/pair_view.h"
#include "core/directories.h"
#include "expected_reply.h"
#include "gateway/sidecar_state.h"
#include "menubar/tray_state.h"
#include "platform/os/files.h"
#include "support/dev_server.h"
#include "support/environment.h"
#include "support/loopback_client.h"
#include "support/polling.h"
#include "support/status_fixture.h"

namespace korvalent::browser_pairing {
namespace {

using testing::eventually;
using testing::round_trip;

// The detail is always empty here, so these expectations only fit phases that carry no detail.
Json view_of(PairPhase phase, std::optional<agent_computer_status::AgentComputerStatus> status = std::nullopt) {
  return browser_pairing::to_json(browser_pairing::resolve_pair_view(phase, "", status));
}

// Gives the current time as a UTC timestamp to the second. A checkpoint stamped with it counts as
// fresh when the view is resolved.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The port and state of the n-th address handed to the browser (from 0).
struct Opened {
  std::string address;
  uint16_t port = 0;
  std::string state;
};

// The page's three commands on the recording shell, with the states set-up
// registers. Every attempt thread has finished before the shell goes away.
class PairFlow : public ::testing::Test {
 protected:
  // The sidecar and pairing states are fixture members, so tests can reach them directly as well
  // as through the app.
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    app->sidecar.manage(sidecar);
    app->tray.manage(std::make_shared<menubar::TrayState>());
    app->pairing.manage(pairing);
    shell.set_command_handler(app::make_command_handler(app));
    // The handle's use count once setup is done. Any count above it means an attempt thread still
    // holds the app.
    holders = app.use_count();
  }
  // Cancels first, so no attempt is still listening, then checks the threads are gone. Last, it
  // ends any gateway child a test started, with SIGTERM, and waits for it.
  void TearDown() override {
    cancel_pair_flow(app);
    EXPECT_TRUE(testing::workers_finished(app, holders)) << "an attempt thread is still running";
    sidecar->sidecars.with([](gateway::Sidecars& sidecars) {
      if (!sidecars.gateway_child) return;
      ::kill(static_cast<pid_t>(sidecars.gateway_child->id()), SIGTERM);
      (void)sidecars.gateway_child->wait();
    });
  }

  // Blocks until the command's result is ready.
  Result<Json> call(const std::string& name) { return shell.invoke(name).get(); }

  // Waits until the log has more than n complete lines. It uses regex_search because only the
  // callback and state portion of a line is checked. If no such line appears, an empty Opened
  // comes back.
  Opened opened(size_t n) {
    static const std::regex form(
        R"(callback=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fdesktop-pair%2Fcallback&state=([A-Za-z0-9_-]{43})&)");
    std::vector<std::string> lines;
    EXPECT_TRUE(eventually([&] {
      lines.clear();
      std::string all = testing::slurp(opener_log);
      for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(all.substr(at, end - at));
      return lines.size() > n;
    }));
    if (lines.size() <= n) return {};
    std::smatch parts;
    EXPECT_TRUE(std::regex_search(lines[n], parts, form)) << lines[n];
    if (parts.empty()) return {lines[n]};
    return {lines[n], static_cast<uint16_t>(std::stoi(parts[1])), parts[2]};
  }

  // Sends the access_denied answer for the given attempt's state, with no Host header.
  std::string decline(const Opened& at) {
    return round_trip(at.port,
                      "GET /desktop-pair/callback?state=" + at.state + "&error=access_denied HTTP/1.1\r\n\r\n");
  }

  testing::TestEnvironment env;
  std::filesystem::path opener_log = env.recording_command("xdg-open");
  testing::ScopedEnv origin{"KORVALENT_DESKTOP_APP_URL", "http://127.0.0.1:9"};
  // DOCKER_HOST is unset for the duration of each test.
  testing::ScopedEnv docker{"DOCKER_HOST", std::nullopt};
  testing::TestShell shell;
  std::shared_ptr<gateway::SidecarState> sidecar = std::make_shared<gateway::SidecarState>();
  std::shared_ptr<BrowserPairState> pairing = std::make_shared<BrowserPairState>();
  core::AppHandle app;
  long holders = 0;
};

TEST_F(PairFlow, AFreshInstallIsInvitedToConnect) {
  // Nothing is on disk for pairing, so the view starts Idle and starting is allowed.
  Json idle = *call("desktop_pair_view");
  EXPECT_EQ(idle, view_of(PairPhase::Idle));
  EXPECT_EQ(idle["startLabel"], "Connect this computer");
  EXPECT_EQ(idle["canStart"], true);
  // Cancelling with nothing going on changes nothing.
  EXPECT_EQ(*call("desktop_pair_cancel"), idle);
  EXPECT_EQ(*call("desktop_pair_view"), idle);
}

TEST_F(PairFlow, AComputerPairedEarlierShowsItsLiveStatus) {
  auto gateway_dir = gateway_state_dir(app).value();
  // A gateway identity file is enough for the Paired phase. With no gateway process running, the
  // status is Offline.
  ASSERT_TRUE(os::write_file(gateway_dir / "identity.json", R"({"gatewayId":"gw_1"})"));
  EXPECT_EQ(*call("desktop_pair_view"), view_of(PairPhase::Paired, agent_computer_status::AgentComputerStatus::Offline));

  testing::LiveProcess gateway;  // a process that runs the gateway's entry script
  // A pid file naming a running process, together with a fresh online checkpoint, turns the status
  // into Connected.
  ASSERT_TRUE(os::write_file(env.app_dir() / "gateway.pid", std::to_string(gateway.pid())));
  ASSERT_TRUE(os::write_file(gateway_dir / "checkpoints.json",
                                R"({"healthState":"online","updatedAt":")" + utc_now() + R"("})"));
  Json connected = *call("desktop_pair_view");
  EXPECT_EQ(connected, view_of(PairPhase::Paired, agent_computer_status::AgentComputerStatus::Connected));
  EXPECT_EQ(connected["done"], true);
  EXPECT_EQ(connected["canStart"], false);
}

TEST_F(PairFlow, BeginOpensTheBrowserAndCancelStopsItAtOnce) {
  // Begin returns the Waiting view at once. The browser may not have opened yet, which is why
  // opened polls the log.
  Json waiting = *call("desktop_pair_begin");
  EXPECT_EQ(waiting, view_of(PairPhase::Waiting));
  EXPECT_EQ(waiting["canStart"], false);
  EXPECT_EQ(waiting["canCancel"], true);
  EXPECT_EQ(waiting["busy"], true);
  EXPECT_EQ(waiting["startLabel"], "Try again");
  Opened first = opened(0);

  // Cancel answers with the Cancelled view straight away. The listener's port closes shortly
  // after, so the check below polls for it.
  Json cancelled = *call("desktop_pair_cancel");
  EXPECT_EQ(cancelled, view_of(PairPhase::Cancelled));
  EXPECT_EQ(cancelled["title"], "Connect this computer");
  EXPECT_EQ(cancelled["startLabel"], "Try again");
  EXPECT_TRUE(eventually([&] { return testing::refuses_connections(first.port); }));
  EXPECT_EQ(*call("desktop_pair_view"), cancelled);
}

TEST_F(PairFlow, ASecondBeginCutsOffTheFirstAttempt) {
  // Two begins in a row. Whichever port closes first identifies the attempt that was cut off.
  ASSERT_TRUE(call("desktop_pair_begin"));
  ASSERT_TRUE(call("desktop_pair_begin"));
  // The two threads run side by side, so either may open its tab first.
  Opened one = opened(0), other = opened(1);
  EXPECT_NE(one.state, other.state);
  // The first attempt stops on its own; its final report is dropped.
  ASSERT_TRUE(
      eventually([&] { return testing::refuses_connections(one.port) || testing::refuses_connections(other.port); }));
  const bool one_stopped = testing::refuses_connections(one.port);
  // The attempt still listening is the later one, and it alone can still record an outcome.
  const Opened second = one_stopped ? other : one;
  EXPECT_FALSE(testing::refuses_connections(second.port));
  EXPECT_EQ(*call("desktop_pair_view"), view_of(PairPhase::Waiting));

  EXPECT_EQ(decline(second),
            testing::expected_reply("HTTP/1.1 200 OK", "Nothing was connected", "You can close this tab."));
  EXPECT_TRUE(eventually([&] { return *call("desktop_pair_view") == view_of(PairPhase::Declined); }));
  // After an outcome, cancel changes nothing visible.
  EXPECT_EQ(*call("desktop_pair_cancel"), view_of(PairPhase::Declined));
}

TEST_F(PairFlow, CancelWhileStartingLeavesTheViewAtStarting) {
  // A gateway that stays up past the settle wait and whose login-item step
  // takes a while, so the start is in progress long enough to cancel.
  env.fake_command("node", "sleep 3; exit 1");
  ASSERT_TRUE(call("desktop_pair_begin"));
  Opened at = opened(0);
  // The reply is not checked; the request only moves the attempt on to starting the gateway.
  round_trip(at.port,
             "GET /desktop-pair/callback?state=" + at.state + "&pairing_token=t&workspace_id=w HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return *call("desktop_pair_view") == view_of(PairPhase::Starting); }));
  // Cancel during Starting returns the Starting view unchanged, and the view stays there after the
  // thread lets go of the app.
  EXPECT_EQ(*call("desktop_pair_cancel"), view_of(PairPhase::Starting));
  EXPECT_TRUE(eventually([&] { return app.use_count() <= holders; }));
  // The start went on; its outcome is not recorded.
  EXPECT_TRUE(std::filesystem::exists(env.app_dir() / "gateway.pid"));
  EXPECT_EQ(*call("desktop_pair_view"), view_of(PairPhase::Starting));
}

TEST_F(PairFlow, ABrokenPairingLockIsReportedByEveryCommand) {
  // A throw inside with leaves the lock unusable. From then on every command fails with the same
  // message instead of touching the state.
  EXPECT_THROW(pairing->inner.with([](BrowserPairInner&) { throw std::runtime_error("boom"); }), std::runtime_error);
  for (const char* command : {"desktop_pair_begin", "desktop_pair_view", "desktop_pair_cancel"}) {
    auto answer = call(command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "pairing state lock poisoned") << command;
  }
  // Setting a phase on the broken lock returns without throwing, and the browser was never opened.
  set_pair_phase(app, 0, PairPhase::Paired, "");  // dropped without harm
  EXPECT_EQ(testing::slurp(opener_log), "");
}

TEST_F(PairFlow, ApprovingOnTheProductPageConnectsThisComputerWithTheRealGateway) {
  // A development server plays the product page and API, reached through the origin variable set
  // below.
  testing::DevServer dev(env.home());
  ASSERT_NE(dev.port, 0);
  testing::ScopedEnv base("KORVALENT_DESKTOP_APP_URL", dev.url);
  // A 100 ms heartbeat makes the real gateway report in quickly enough for the status check to
  // pass.
  testing::ScopedEnv heartbeat("KORVALENT_GATEWAY_HEARTBEAT_MS", "100");
  env.fake_command("hostnamectl", "echo 'Studio Mac'");
  ::testing::internal::CaptureStderr();

  ASSERT_TRUE(call("desktop_pair_begin"));
  Opened at = opened(0);
  ASSERT_EQ(at.address.rfind(dev.url + "/desktop/pair?", 0), 0u) << at.address;

  // The browser shows the page; the user approves; the page sends the
  // browser back to this computer.
  std::string page = dev.request("GET", at.address.substr(dev.url.size()));
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_NE(page.find("Studio Mac"), std::string::npos);
  // Posts the approval with the address's own query, as the page's form would. The reply should
  // redirect to this computer's callback.
  std::string approved =
      dev.request("POST", "/desktop/pair", at.address.substr(at.address.find('?') + 1) + "&decision=approve");
  std::smatch location;
  // The location header is matched without regard to case. Its port must be the listener's, and
  // its path is then sent to the listener as the browser would.
  ASSERT_TRUE(std::regex_search(
      approved, location, std::regex("\r\nlocation: http://127\\.0\\.0\\.1:(\\d+)(/\\S+)\r\n", std::regex::icase)))
      << approved;
  EXPECT_EQ(location[1], std::to_string(at.port));
  EXPECT_EQ(round_trip(at.port, "GET " + location[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            testing::expected_reply("HTTP/1.1 200 OK", "This computer is connected",
                                    "You can close this tab and go back to Korvalent."));

  // The page follows the status until the gateway reports in.
  const Json connected = view_of(PairPhase::Paired, agent_computer_status::AgentComputerStatus::Connected);
  Json last;
  // Polls the view until the gateway has reported in and the status is Connected.
  EXPECT_TRUE(eventually([&] {
    last = *call("desktop_pair_view");
    return last == connected;
  })) << last.dump();
  EXPECT_TRUE(eventually([&] { return app.use_count() <= holders; }));
  std::string log = "\n" + ::testing::internal::GetCapturedStderr();
  // The start-at-login step fails in this environment and is logged, yet the pairing still ends
  // Connected.
  EXPECT_NE(log.find("\nKorvalent could not set this computer to start automatically: "), std::string::npos) << log;

  // The server should list exactly one gateway, registered under the faked host name and the dev
  // workspace.
  std::string listing = dev.request("GET", "/api/gateways");
  auto gateways = parse_json_strict(listing.substr(listing.find("\r\n\r\n") + 4));
  ASSERT_TRUE(gateways) << listing;
  ASSERT_EQ((*gateways)["gateways"].size(), 1u) << listing;
  EXPECT_EQ((*gateways)["gateways"][0]["displayName"], "Studio Mac");
  EXPECT_EQ((*gateways)["gateways"][0]["workspaceId"], "ws_dev");
  auto context = parse_json_strict(testing::slurp(env.app_dir() / "pairing-context.json"));
  ASSERT_TRUE(context);
  EXPECT_EQ(*context,
            (Json{{"apiBaseUrl", dev.url + "/api"}, {"workspaceId", "ws_dev"}, {"workspaceLabel", "Dev workspace"}}));
}

}  // namespace
}  // namespace korvalent::browser_pairing
