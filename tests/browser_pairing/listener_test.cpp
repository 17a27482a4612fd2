/*
 * Drives run_browser_pairing on a test thread and plays the browser's part against the loopback
 * listener it opens. The fixture seeds the shared pairing state with a new attempt number and the
 * Waiting phase, then starts the worker with fresh stop and ended flags. It reads the address the
 * recording opener logged to learn the port and state. Tests send raw HTTP to that port and check
 * the exact reply bytes, the stored phase and detail, the captured stderr, and whether the port
 * still accepts connections. start and TearDown always stop and join any earlier thread first, so
 * at most one attempt runs.
 */
#include "browser_pairing/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

#include "browser_pairing/pair_state.h"
#include "expected_reply.h"
#include "gateway/sidecar_state.h"
#include "menubar/tray_state.h"
#include "platform/json.h"
#include "support/environment.h"
#include "support/loopback_client.h"
#include "support/polling.h"

namespace korvalent::browser_pairing {
namespace {

using namespace std::chrono_literals;
using testing::expected_reply;
using testing::eventually;
using testing::refuses_connections;
using testing::round_trip;

// Set as the app's origin for every test in the fixture. The listener tests expect the opened
// address, and the API URL the gateway is given, to begin with it.
constexpr const char* kOrigin = "http://127.0.0.1:9";

// The address the browser was given, taken apart.
struct BrowserAddress {
  std::string text;
  uint16_t port = 0;
  std::string state;
};

BrowserAddress parse_address(const std::string& text) {
  static const std::regex form(
      R"(^.*/desktop/pair\?callback=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fdesktop-pair%2Fcallback&state=([A-Za-z0-9_-]{43})&name=[^&]*$)");
  std::smatch parts;
  EXPECT_TRUE(std::regex_match(text, parts, form)) << text;
  // On a mismatch the failure is already recorded by the EXPECT, and only the raw text comes back:
  // port stays 0 and state stays empty.
  if (parts.empty()) return {text};
  return {text, static_cast<uint16_t>(std::stoi(parts[1])), parts[2]};
}

// Builds a minimal HTTP/1.1 GET with a Host header and the blank line that ends the headers.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Every refusal shares the 400 status and the "Not connected" title; only the paragraph text
// differs between cases.
std::string refused(const std::string& message) {
  return expected_reply("HTTP/1.1 400 Bad Request", "Not connected", message);
}

// One attempt run straight on a thread of the test, as desktop_pair_begin
// would start it, with the states set-up registers.
class PairingListener : public ::testing::Test {
 protected:
  // Starts the recording shell and builds the app with its managed states registered, so
  // app->pairing is ready before any start().
  void SetUp() override {
    shell.start(nullptr, nullptr);
    app = testing::make_app(shell);
    testing::register_managed_states(app);
  }
  void TearDown() override { finish(); }

  // limits defaults to an empty PairingLimits, and tests override single fields such as the read
  // deadline or the overall wait.
  void start(PairingLimits limits = {}) {
    finish();
    // Removing the log makes browser() see only the line this attempt's opener writes, never one
    // left by the previous attempt.
    std::filesystem::remove(opener_log);
    ++attempt;
    // The shared state is reset before the thread exists, so stored() reads Waiting with an empty
    // detail from the moment start returns.
    app->pairing.get()->inner.with([&](BrowserPairInner& inner) {
      inner.attempt = attempt;
      inner.phase = PairPhase::Waiting;
      inner.detail.clear();
    });
    // Each attempt gets its own flags. The lambda copies these shared pointers, so an earlier
    // thread still holds its own flags after the members are replaced.
    stop = std::make_shared<std::atomic<bool>>(false);
    ended = std::make_shared<std::atomic<bool>>(false);
    worker = std::thread([app = app, stop = stop, ended = ended, attempt = attempt, limits] {
      run_browser_pairing(app, stop, attempt, limits);
      ended->store(true);
    });
  }
  // Safe to call repeatedly: once the thread has been joined it is no longer joinable, and finish
  // returns at once.
  void finish() {
    if (!worker.joinable()) return;
    stop->store(true);
    worker.join();
  }
  bool wait_until_ended() {
    return eventually([&] { return ended->load(); });
  }

  // Waits until the opener has written anything, then parses only the text before the first
  // newline.
  BrowserAddress browser() {
    std::string log;
    EXPECT_TRUE(eventually([&] {
      log = testing::slurp(opener_log);
      return !log.empty();
    }));
    return parse_address(log.substr(0, log.find('\n')));
  }
  // Reads the phase and detail under the pairing lock. The dereference relies on with returning
  // the lambda's value wrapped in something that holds a value on success.
  std::pair<PairPhase, std::string> stored() {
    return *app->pairing.get()->inner.with(
        [](BrowserPairInner& inner) { return std::pair(inner.phase, inner.detail); });
  }
  bool reaches(PairPhase phase) {
    return eventually([&] { return stored().first == phase; });
  }

  testing::TestEnvironment env;
  // Every launch of xdg-open is recorded to this file. The tests read it to see the address the
  // browser would have been sent to.
  std::filesystem::path opener_log = env.recording_command("xdg-open");
  testing::ScopedEnv origin{"KORVALENT_DESKTOP_APP_URL", kOrigin};
  testing::TestShell shell;
  core::AppHandle app;
  uint64_t attempt = 0;
  std::shared_ptr<std::atomic<bool>> stop, ended;
  std::thread worker;
};

TEST_F(PairingListener, OpensThePairingPageWithCallbackFreshStateAndName) {
  // The fake hostname has spaces around it. The expected name in the address has them trimmed and
  // is form-encoded: the non-ASCII letter becomes two percent-encoded UTF-8 bytes, the apostrophe
  // becomes %27 and the inner space becomes +.
  env.fake_command("hostnamectl", "echo \"  Zoë's Mac  \"");
  start();
  BrowserAddress first = browser();
  EXPECT_EQ(first.text, std::string(kOrigin) + "/desktop/pair?callback=http%3A%2F%2F127.0.0.1%3A" +
                            std::to_string(first.port) + "%2Fdesktop-pair%2Fcallback&state=" + first.state +
                            "&name=Zo%C3%AB%27s+Mac");
  // Opening the browser alone leaves the attempt waiting, with no detail.
  EXPECT_EQ(stored(), std::pair(PairPhase::Waiting, std::string()));

  // A second start stops and joins the first thread. Its state must differ from the first one, and
  // the first port must no longer accept connections.
  start();
  BrowserAddress second = browser();
  EXPECT_NE(second.state, first.state);
  EXPECT_TRUE(refuses_connections(first.port));
}

TEST_F(PairingListener, RefusesWhatIsNotItsAnswerAndKeepsWaitingUntilDeclined) {
  ::testing::internal::CaptureStderr();
  start();
  const BrowserAddress b = browser();
  const std::string s = b.state;
  std::string wrong = s;
  // Flipping the last character between A and B gives a state of the same length and alphabet that
  // differs in one place only.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  const std::string callback = "/desktop-pair/callback?";
  const std::string not_callback = "Not a connection callback.";
  const std::string not_ours = "This didn't come from the page this app opened.";
  const std::string nothing = "The connection callback carried nothing to connect with.";
  // Three groups of requests. Anything that is not a GET of exactly the callback path gets
  // not_callback, including an empty request, a bare method, tab separators with bare LF line
  // ends, and a path with an extra letter. A wrong, missing, shortened or duplicated state gets
  // not_ours, even when a correct copy follows the wrong one. A right state gets nothing when the
  // token or the error decodes to only spaces, and a workspace message when workspace_id is
  // absent.
  struct Case {
    std::string request;
    std::string message;
  } cases[] = {
      {get("/favicon.ico"), not_callback},
      {get("/"), not_callback},
      {"GET\r\n\r\n", not_callback},
      {"", not_callback},
      {"GET\t/favicon.ico\tHTTP/1.1\n\n", not_callback},
      {get("/desktop-pair/callbacks?state=" + s + "&pairing_token=t&workspace_id=w"), not_callback},
      {get(callback + "state=" + wrong + "&pairing_token=t&workspace_id=w"), not_ours},
      {get(callback + "pairing_token=t&workspace_id=w"), not_ours},
      {get(callback + "state=" + s.substr(0, 42) + "&pairing_token=t&workspace_id=w"), not_ours},
      {get(callback + "state=" + wrong + "&state=" + s + "&pairing_token=t&workspace_id=w"), not_ours},
      {get(callback + "state=" + s + "&pairing_token=%20%20&workspace_id=w"), nothing},
      {get(callback + "state=" + s + "&error=+%20"), nothing},
      {get(callback + "state=" + s + "&pairing_token=t"), "The connection callback didn't say which workspace."},
  };
  // Each refusal should add exactly one stderr line, in the order the cases are sent.
  std::string expected_log;
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(b.port, c.request), refused(c.message)) << c.request;
    // A refusal does not end the attempt. The phase stays Waiting with no detail, so the next case
    // reaches the same listener on the same port.
    EXPECT_EQ(stored(), std::pair(PairPhase::Waiting, std::string())) << c.request;
    expected_log += "Korvalent refused a connection callback: " + c.message + "\n";
  }

  // The error parameter wins even though a token and a workspace are present. The browser gets the
  // 200 "Nothing was connected" page, and the attempt ends as Declined.
  EXPECT_EQ(round_trip(b.port, get(callback + "state=" + s + "&error=access_denied&pairing_token=t&workspace_id=w")),
            expected_reply("HTTP/1.1 200 OK", "Nothing was connected", "You can close this tab."));
  EXPECT_TRUE(wait_until_ended());
  EXPECT_EQ(stored(), std::pair(PairPhase::Declined, std::string()));
  // Once an outcome is reached the listener closes, so the port refuses new connections.
  EXPECT_TRUE(refuses_connections(b.port));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected_log);
}

TEST_F(PairingListener, DropsAConnectionThatSendsNothingWithinTheReadDeadline) {
  ::testing::internal::CaptureStderr();
  // A 200 ms read deadline keeps this test short. The silent connection below is dropped within
  // it.
  start({.read_deadline = 200ms});
  const BrowserAddress b = browser();
  // With keep_open the client sends nothing and waits. An empty result means the server closed the
  // connection without writing a reply.
  EXPECT_EQ(round_trip(b.port, "", /*keep_open=*/true), "");  // closed without a reply
  EXPECT_EQ(stored().first, PairPhase::Waiting);
  // After dropping the silent client, the listener still serves the real answer on the same port.
  EXPECT_EQ(round_trip(b.port, get("/desktop-pair/callback?state=" + b.state + "&error=access_denied")),
            expected_reply("HTTP/1.1 200 OK", "Nothing was connected", "You can close this tab."));
  EXPECT_TRUE(reaches(PairPhase::Declined));
  EXPECT_TRUE(wait_until_ended());
  // The logged reason carries the EAGAIN text, which is what a socket read reports when its
  // receive timeout expires.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("Korvalent ignored an unreadable callback: Could not read the callback request: ") +
                std::strerror(EAGAIN) + "\n");
}

// A connection that stays silent is dropped after the short first-byte
// window, not after the (here long) deadline for a request that has begun,
// so it cannot keep the browser's real answer waiting.
TEST_F(PairingListener, AnIdleConnectionIsDroppedWithinTheFirstByteWindow) {
  ::testing::internal::CaptureStderr();
  // A 40 s deadline means any drop within the 30 s patience below must come from the shorter
  // first-byte window, not from the deadline.
  start({.read_deadline = 40s});
  const BrowserAddress b = browser();
  int idle = testing::connect_loopback(b.port);
  ASSERT_GE(idle, 0);
  // recv returns 0 only when the peer closes the connection. If the 30 s timeout expired first it
  // would return -1, so the expectation below separates the two cases.
  timeval patience{30, 0};
  ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "the idle connection was still held: " << std::strerror(errno);
  ::close(idle);
  EXPECT_EQ(round_trip(b.port, get("/desktop-pair/callback?state=" + b.state + "&error=access_denied")),
            expected_reply("HTTP/1.1 200 OK", "Nothing was connected", "You can close this tab."));
  EXPECT_TRUE(reaches(PairPhase::Declined));
  (void)::testing::internal::GetCapturedStderr();
}

// Another local user can reach the loopback port, and can read the state
// from the browser's command line. Their answer is closed unanswered and the
// attempt goes on waiting for this user's own.
TEST_F(PairingListener, AnotherUsersAnswerIsClosedUnansweredAndTheAttemptWaits) {
  // Sending from another account needs privileges the test process may lack, so the test is
  // skipped rather than failed.
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << testing::kNeedsRootToActAsOtherUser;
  start();
  const BrowserAddress b = browser();
  const std::string answer = get("/desktop-pair/callback?state=" + b.state + "&error=access_denied");
  ASSERT_NE(::geteuid(), 65534u);
  // The other user's request carries the right state, yet it is closed without a reply and the
  // stored phase stays Waiting with no detail.
  EXPECT_EQ(testing::send_as_other_user(b.port, answer), testing::OtherUserReply::NotAnswered);
  EXPECT_EQ(stored(), std::pair(PairPhase::Waiting, std::string()));

  // The same request from this user is then accepted and ends the attempt.
  EXPECT_EQ(round_trip(b.port, answer),
            expected_reply("HTTP/1.1 200 OK", "Nothing was connected", "You can close this tab."));
  EXPECT_TRUE(reaches(PairPhase::Declined));
}

TEST_F(PairingListener, TheStopFlagEndsTheAttemptAndClosesTheListener) {
  start();
  const BrowserAddress b = browser();
  // Setting the flag without joining shows the attempt notices a stop on its own. It records
  // Cancelled and closes its port.
  stop->store(true);
  EXPECT_TRUE(wait_until_ended());
  EXPECT_EQ(stored(), std::pair(PairPhase::Cancelled, std::string()));
  EXPECT_TRUE(refuses_connections(b.port));
}

// The server an attempt runs: a port of the system's choosing on 127.0.0.1
// alone (the address it gives names 127.0.0.1), a poll every 120 ms so a stop
// is noticed within it, one read of at most 4096 bytes; its hooks fill in the
// attempt.
TEST_F(PairingListener, ItsServerPollsEvery120msOnAPortOfTheSystemsChoosing) {
  // Builds an attempt by hand, with a fixed state "s", to inspect the server configuration without
  // starting a listener.
  PairingAttempt run{.app = app, .stop = std::make_shared<std::atomic<bool>>(false), .number = 1, .state = "s"};
  const net::CallbackServer server = pairing_callback_server(run, {});
  // Port 0 lets the operating system pick a free port when the socket is bound.
  EXPECT_EQ(server.port, 0);
  EXPECT_FALSE(server.ipv6_loopback_too);
  EXPECT_EQ(server.poll_interval, 120ms);
  // With empty limits the server waits 300 s for an answer before the attempt times out.
  EXPECT_EQ(server.wait, 300s);
  EXPECT_EQ(server.request_limit, 4096u);

  // stopped() follows the attempt's stop flag, with no caching between the two calls.
  EXPECT_FALSE(server.stopped());
  run.stop->store(true);
  EXPECT_TRUE(server.stopped());
  // Calling the answer hook directly fills in run.decision. A decline ends the wait, even though
  // the stop flag is already set.
  const net::CallbackAnswer answer = server.answer("/desktop-pair/callback?state=s&error=access_denied");
  EXPECT_TRUE(answer.ends_wait);
  EXPECT_EQ(run.decision, std::optional<CallbackOutcome>(Declined{}));
}

TEST_F(PairingListener, NoAnswerInTimeEndsAsTimedOut) {
  // No request is sent at all. After the 300 ms wait the attempt records TimedOut with no detail
  // and closes its port.
  start({.wait = 300ms});
  const BrowserAddress b = browser();
  EXPECT_TRUE(wait_until_ended());
  EXPECT_EQ(stored(), std::pair(PairPhase::TimedOut, std::string()));
  EXPECT_TRUE(refuses_connections(b.port));
}

// Three ways an attempt fails before it can wait, each recorded as CouldNotStart with a detail. An
// origin with a space in the host fails address building, so the opener never runs and nothing is
// logged. An opener exiting 3 runs, writes its log and fails. An ftp origin is refused before the
// opener runs.
TEST_F(PairingListener, CouldNotStartWhenTheAddressOrTheBrowserFails) {
  const std::string no_browser = "Your browser didn't open. Nothing was connected — try again.";
  struct Case {
    const char* origin;
    const char* opener;
    std::string detail;
    std::string log;
    bool opened;
  } cases[] = {
      {"http://exa mple.test", "exit 0", "Invalid Korvalent address: Bad hostname", "", false},
      {kOrigin, "exit 3", no_browser,
       "Korvalent could not open the browser: External URL handler exited with status exit status: 3.\n", true},
      {"ftp://files.example.test", "exit 0", no_browser,
       "Korvalent could not open the browser: Only http(s) URLs can be opened externally.\n", false},
  };
  for (const auto& c : cases) {
    // The scoped origin and the replaced xdg-open script apply to this case only. start() deletes
    // the opener log, so exists() tells whether this case's opener ran.
    testing::ScopedEnv base("KORVALENT_DESKTOP_APP_URL", c.origin);
    env.recording_command("xdg-open", c.opener);
    ::testing::internal::CaptureStderr();
    start();
    EXPECT_TRUE(wait_until_ended()) << c.origin;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.origin;
    EXPECT_EQ(stored(), std::pair(PairPhase::CouldNotStart, c.detail)) << c.origin;
    EXPECT_EQ(std::filesystem::exists(opener_log), c.opened) << c.origin;
  }
}

// The fake node records the three gateway environment variables it was started with, then exits 1,
// so the gateway fails right after pairing succeeds.
TEST_F(PairingListener, AValidAnswerIsConfirmedToTheBrowserEvenWhenTheGatewayCannotStart) {
  auto gateway_log = env.home() / "gateway-env.log";
  env.fake_command("node",
                   "echo \"$KORVALENT_GATEWAY_API_URL|$KORVALENT_GATEWAY_PAIRING_TOKEN|"
                   "$KORVALENT_GATEWAY_DISPLAY_NAME\" >> '" +
                       gateway_log.string() + "'\nexit 1");
  // Both tray caches are filled first, so the checks at the end can show that pairing cleared
  // them.
  auto tray = app->tray.get();
  tray->render_cache.with([](auto& cached) { cached = menubar::TrayRender{}; });
  tray->docker_probe_cache.with([](auto& cached) {
    cached = std::pair(agent_computer_status::DockerProbe::Down, std::chrono::steady_clock::now());
  });

  start();
  const BrowserAddress b = browser();
  // The token "+kpt_1%20" decodes to spaces around kpt_1. The gateway log below shows the spaces
  // trimmed. The browser is told the computer is connected before the gateway start fails.
  EXPECT_EQ(
      round_trip(b.port, get("/desktop-pair/callback?state=" + b.state + "&pairing_token=+kpt_1%20&workspace_id=ws_1")),
      expected_reply("HTTP/1.1 200 OK", "This computer is connected", "You can close this tab and go back to Korvalent."));
  EXPECT_TRUE(wait_until_ended());
  // The gateway failure is recorded as the Failed phase with a detail, never shown to the browser.
  EXPECT_EQ(stored(), std::pair(PairPhase::Failed,
                                std::string("The Rorez Iruzadar gateway exited immediately after starting (status exit "
                                            "status: 1). Check that the bundled gateway resources are present and "
                                            "Node.js is available.")));
  EXPECT_TRUE(refuses_connections(b.port));
  // The API URL is the origin with /api appended.
  EXPECT_EQ(testing::slurp(gateway_log), "http://127.0.0.1:9/api|kpt_1|This computer\n");
  auto context = parse_json_strict(testing::slurp(env.app_dir() / "pairing-context.json"));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ((*context)["apiBaseUrl"], "http://127.0.0.1:9/api");
  EXPECT_EQ((*context)["workspaceId"], "ws_1");
  // The callback carried no workspace label, so the saved context has an empty one.
  EXPECT_EQ((*context)["workspaceLabel"], "");
  // The menu-bar item is made to resolve everything afresh.
  EXPECT_EQ(tray->render_cache.with([](auto& cached) { return cached.has_value(); }), false);
  EXPECT_EQ(tray->docker_probe_cache.with([](auto& cached) { return cached.has_value(); }), false);
}

}  // namespace
}  // namespace korvalent::browser_pairing
