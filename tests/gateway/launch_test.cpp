/*
 * Tests pair_and_start_gateway against a fake runtime: a shell script that logs each serve-mode
 * start to starts.log and whose install mode stands in for installing automatic restart. A start
 * records the pairing context and clears turned-off.marker before anything else can refuse it. It
 * then reuses a live gateway of this run or one recorded in gateway.pid; otherwise it launches
 * one, checks that it stayed up, writes gateway.pid and tries the install, whose outcome never
 * fails the start. Also covered: finding the gateway program, reading a request from JSON, the
 * result's JSON, and the command path through the shell.
 */
#include "gateway/launch.h"

#include <gtest/gtest.h>

#include <future>

#include "app/command_table.h"
#include "core/pid.h"
#include "gateway/state_files.h"
#include "support/launch_fixture.h"
#include "support/status_fixture.h"

namespace korvalent::gateway {
namespace {

using namespace std::chrono_literals;
using testing::slurp;

// Fixed ending of the early-exit error; the exit status text goes in just before it, inside the
// parentheses.
const std::string kExitedTail =
    "). Check that the bundled gateway resources are present and Node.js is available.";

// Defaults make a complete request; display name "Studio" and label "Team" are fixed, and tests
// override only the URL, token or workspace.
GatewayPairRequest request(std::string api = "https://api.test/api", std::optional<std::string> token = "kpt_1",
                           std::string workspace = "ws_1") {
  return {std::move(api), std::move(token), std::move(workspace), "Studio", "Team"};
}

class GatewayLaunch : public testing::FakeGatewayTest {
 protected:
  // limit bounds how long the restart install may take; one case shortens it to force the timeout
  // outcome.
  Result<GatewayStartResult> start(const GatewayPairRequest& req = request(),
                                   std::chrono::milliseconds limit = kSupervisorInstallLimit) {
    return pair_and_start_gateway(app, *sidecar, req, limit);
  }
  std::string state_dir() const { return (app_dir() / "gateway").string(); }
};

TEST_F(GatewayLaunch, StartsThePackagedGatewayRecordsItAndInstallsTheLoginItem) {
  // The install step writes an identity with a padded id, and the result reports it trimmed as
  // "gw_9".
  fake_gateway("exec sleep 60", "echo '{\"gatewayId\":\" gw_9 \"}' > \"$KORVALENT_GATEWAY_STATE_DIR/identity.json\"");
  // A marker present before the start must be gone after a successful start.
  ASSERT_TRUE(os::write_file(app_dir() / "turned-off.marker", "x"));
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->pid);
  const uint32_t pid = *started->pid;
  // The install succeeded silently, so the detail is the standard sentence; gatewayId is read from
  // identity.json after the install wrote it.
  EXPECT_EQ(gateway_start_result_json(*started).dump(),
            R"({"started":true,"alreadyRunning":false,"pid":)" + std::to_string(pid) + R"(,"stateDir":")" +
                state_dir() +
                R"(","gatewayId":"gw_9","supervisor":{"attempted":true,"ok":true,"detail":"Automatic restart installed."}})");
  // gateway.pid holds only the decimal pid, with no newline.
  EXPECT_EQ(slurp(app_dir() / "gateway.pid"), std::to_string(pid));
  EXPECT_EQ(own_child_pid(), pid);
  EXPECT_TRUE(core::process_running(pid));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "turned-off.marker"));
  // The entry script arrives as the only argument; token and display name reach the gateway as
  // environment values.
  EXPECT_EQ(starts(), std::vector<std::string>{"pid=" + std::to_string(pid) + " args=" + entry_script().string() +
                                               " api=https://api.test/api dir=" + state_dir() +
                                               " managed=1 token=kpt_1 name=Studio"});
}

// Each case pairs a request with the expected tail of the logged line and the expected recorded
// context.
TEST_F(GatewayLaunch, PassesTrimmedSettingsAndRecordsTheWorkspaceFirst) {
  struct Case {
    GatewayPairRequest req;
    std::string env;
    PairingContext context;
  } cases[] = {
      {{" https://api.test/v1/// \n", "  kpt_2 ", " ws_2 ", "  Studio Mac ", "  Team X "},
       "api=https://api.test/v1 dir=" + state_dir() + " managed=1 token=kpt_2 name=Studio Mac",
       {"https://api.test/v1", "ws_2", "Team X"}},
      {{"https://api.test", "   ", "ws_3", " ", std::nullopt},
       "api=https://api.test dir=" + state_dir() + " managed=1 token=unset name=unset",
       {"https://api.test", "ws_3", ""}},
      {{"https://api.test", std::nullopt, "ws_4", std::nullopt, "  "},
       "api=https://api.test dir=" + state_dir() + " managed=1 token=unset name=unset",
       {"https://api.test", "ws_4", ""}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(starts_log());
    auto started = start(c.req);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(starts().size(), 1u);
    auto line = starts()[0];
    // Starting from " api=" skips the pid and arguments, which differ on each run.
    EXPECT_EQ(line.substr(line.find(" api=") + 1), c.env);
    EXPECT_EQ(read_pairing_context(app), c.context);
    // Without ending the child, the next case would find it running and launch nothing.
    end_own_gateway();
  }
}

// What follows pairing in other parts of the app (the start-at-login entry)
// hangs on this hook: it runs once the workspace is on record.
TEST_F(GatewayLaunch, TheRecordedWorkspaceIsAnnouncedThroughTheHook) {
  std::vector<bool> recorded_when_called;
  // Records whether the context could already be read at the moment the hook ran.
  app->on_paired = [&] { recorded_when_called.push_back(read_pairing_context(app).has_value()); };
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  // Exactly one call, made after the workspace was written.
  EXPECT_EQ(recorded_when_called, std::vector<bool>{true});
}

TEST_F(GatewayLaunch, RefusesBlankRequestsAfterRecordingThem) {
  ASSERT_TRUE(os::write_file(app_dir() / "turned-off.marker", "x"));
  // " /// \t" trims to an empty URL, yet the context is recorded with "" and the marker removed
  // before the refusal.
  auto no_api = start(request(" /// \t", "kpt", "ws_1"));
  EXPECT_EQ(testing::error_of(no_api), "apiBaseUrl is required.");
  EXPECT_EQ(read_pairing_context(app), (PairingContext{"", "ws_1", "Team"}));
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "turned-off.marker"));

  auto no_workspace = start(request("https://api.test", "kpt", " \t"));
  EXPECT_EQ(testing::error_of(no_workspace), "workspaceId is required.");
  EXPECT_EQ(read_pairing_context(app), (PairingContext{"https://api.test", "", "Team"}));
  // Neither refusal launched anything or wrote a pid.
  EXPECT_EQ(starts(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
}

TEST_F(GatewayLaunch, AGatewayThatDoesNotStayUpIsReportedWithItsStatus) {
  struct Case {
    std::string serve;
    std::string status;
  } cases[] = {
      {"exit 3", "exit status: 3"},
      {"kill -9 $$", "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    // The serve step either exits with 3 or kills its own shell, covering a normal exit and a
    // death by signal.
    fake_gateway(c.serve);
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(testing::error_of(started),
              "The Rorez Iruzadar gateway exited immediately after starting (status " + c.status + kExitedTail);
    // A gateway that died is neither recorded nor kept as this run's child, but the workspace
    // stays recorded.
    EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
    EXPECT_EQ(own_child_pid(), std::nullopt);
    EXPECT_EQ(read_pairing_context(app)->workspace_id, "ws_1");
  }
}

TEST_F(GatewayLaunch, AGatewayThatCannotBeStartedOrRecorded) {
  ::chmod(runtime().c_str(), 0644);
  // With the execute bit cleared, the spawn fails and the system's error text is appended.
  auto not_executable = start();
  EXPECT_EQ(testing::error_of(not_executable), "Failed to start the Rorez Iruzadar gateway: Permission denied");
  ::chmod(runtime().c_str(), 0755);

  // A directory in place of gateway.pid makes the pid write fail after the launch has already
  // happened.
  std::filesystem::create_directories(app_dir() / "gateway.pid" / "inside");
  auto unrecorded = start();
  EXPECT_EQ(testing::error_of(unrecorded),
            "Failed to write gateway pid file at " + (app_dir() / "gateway.pid").string() + ": Is a directory");
  // The process keeps running, unrecorded in gateway.pid; this run still
  // holds its handle, so that it is reaped once it ends.
  ASSERT_EQ(starts().size(), 1u);
  // Each log line begins "pid=", four characters, so substr(4) starts at the digits; stoul stops
  // at the following space.
  const auto pid = static_cast<uint32_t>(std::stoul(starts()[0].substr(4)));
  EXPECT_EQ(own_child_pid(), pid);
  EXPECT_TRUE(core::process_running(pid));
}

TEST_F(GatewayLaunch, WithoutStateDirectoryOrUsableSidecarNothingStarts) {
  // The data directory cannot be resolved, so the start fails before anything is recorded or
  // launched.
  shell.fail("app_data_dir", "no data");
  EXPECT_EQ(testing::error_of(start()), "Failed to resolve the app data directory: no data");
  // From here on the data-directory lookup succeeds again, as the next error shows.
  shell.fail("app_data_dir", "");

  try {
    // Throwing inside with() leaves the sidecar lock broken, and start reports it as poisoned.
    sidecar->sidecars.with([](Sidecars&) { throw std::runtime_error("broken while held"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(os::write_file(app_dir() / "turned-off.marker", "x"));
  EXPECT_EQ(testing::error_of(start()), "gateway sidecar state lock poisoned");
  // The workspace and the marker are handled before the lock is consulted, so both changes still
  // happen.
  EXPECT_EQ(read_pairing_context(app)->workspace_id, "ws_1");
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "turned-off.marker"));
  EXPECT_EQ(starts(), std::vector<std::string>{});

  // Before set-up registered the state, the app's own slot is as unusable.
  EXPECT_EQ(testing::error_of(pair_and_start_gateway(app, request())), "gateway sidecar state lock poisoned");
}

TEST_F(GatewayLaunch, AWorkspaceThatCannotBeRecordedDoesNotStopTheStart) {
  // A directory in place of pairing-context.json makes recording fail; the failure goes to stderr
  // and the start goes on.
  std::filesystem::create_directories(app_dir() / "pairing-context.json" / "inside");
  ::testing::internal::CaptureStderr();
  auto started = start();
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  EXPECT_NE(logged.find("Korvalent could not record this computer's workspace: Failed to write " +
                        (app_dir() / "pairing-context.json").string() + ": Is a directory\n"),
            std::string::npos)
      << logged;
}

TEST_F(GatewayLaunch, ARunningChildOfThisRunIsNotStartedAgain) {
  auto first = start();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(os::write_file(app_dir() / "turned-off.marker", "x"));
  // A different URL and token while the first gateway runs: nothing is launched, and the new token
  // never reaches a gateway.
  auto second = start(request("https://other.test", "kpt_new"));
  ASSERT_TRUE(second) << second.error();
  // No install is attempted for a gateway already running, and gatewayId is null because no
  // identity.json was ever written here.
  EXPECT_EQ(gateway_start_result_json(*second).dump(),
            R"({"started":false,"alreadyRunning":true,"pid":)" + std::to_string(*first->pid) + R"(,"stateDir":")" +
                state_dir() +
                R"(","gatewayId":null,"supervisor":{"attempted":false,"ok":true,"detail":"Already running."}})");
  EXPECT_EQ(starts().size(), 1u);  // the new token never reached a gateway
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "turned-off.marker"));
  // The newer request still replaces the recorded context.
  EXPECT_EQ(read_pairing_context(app)->api_base_url, "https://other.test");
}

TEST_F(GatewayLaunch, AnExitedChildOfThisRunIsReplaced) {
  auto first = start();
  ASSERT_TRUE(first) << first.error();
  ::kill(static_cast<pid_t>(*first->pid), SIGKILL);
  // The signal lands a moment later; until then the child still runs.
  ASSERT_TRUE(testing::eventually([&] { return testing::ended_unreaped(*first->pid); }));
  // The start reaps the ended child, launches a new one and rewrites gateway.pid.
  auto second = start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->started);
  EXPECT_NE(second->pid, first->pid);
  EXPECT_EQ(own_child_pid(), second->pid);
  EXPECT_EQ(slurp(app_dir() / "gateway.pid"), std::to_string(*second->pid));
}

TEST_F(GatewayLaunch, AGatewayRecordedByAnEarlierRunCounts) {
  // A live process of the kind a repository build runs, recorded in gateway.pid as if by an
  // earlier run.
  testing::LiveProcess earlier;
  ASSERT_TRUE(write_gateway_pid(app, earlier.pid()));
  ASSERT_TRUE(os::write_file(app_dir() / "gateway" / "identity.json", R"({"gatewayId":"gw_earlier"})"));
  auto answer = start();
  ASSERT_TRUE(answer) << answer.error();
  // A gateway outside this session is reported with its own detail sentence and the gatewayId from
  // identity.json.
  EXPECT_EQ(gateway_start_result_json(*answer).dump(),
            R"({"started":false,"alreadyRunning":true,"pid":)" + std::to_string(earlier.pid()) +
                R"(,"stateDir":")" + state_dir() +
                R"(","gatewayId":"gw_earlier","supervisor":{"attempted":false,"ok":true,"detail":"Already running (outside this app session)."}})");
  EXPECT_EQ(starts(), std::vector<std::string>{});

  // Once that process ends, gateway.pid is stale, so the next start launches and overwrites it.
  earlier.end();
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->started);
  EXPECT_EQ(slurp(app_dir() / "gateway.pid"), std::to_string(*started->pid));
}

TEST_F(GatewayLaunch, TheLoginItemOutcomeNeverFailsTheStart) {
  struct Case {
    std::string install;
    std::chrono::milliseconds limit;
    GatewaySupervisorOutcome expected;
  } cases[] = {
      {"echo '  Installed ai.korvalent.agent-computer  '", kSupervisorInstallLimit,
       {true, true, "Installed ai.korvalent.agent-computer"}},
      {"echo 'launchctl bootstrap refused'; exit 1", kSupervisorInstallLimit,
       {true, false, "Supervisor install exited with exit status: 1: launchctl bootstrap refused"}},
      {"exec sleep 10", 400ms,
       {true, false,
        "Timed out installing automatic restart. The Rorez Iruzadar is running, but will not come back on its own "
        "after this computer restarts until this is retried."}},
  };
  for (const auto& c : cases) {
    fake_gateway("exec sleep 60", c.install);
    auto started = start(request(), c.limit);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->started);
    EXPECT_EQ(started->supervisor.attempted, c.expected.attempted) << c.install;
    EXPECT_EQ(started->supervisor.ok, c.expected.ok) << c.install;
    EXPECT_EQ(started->supervisor.detail, c.expected.detail) << c.install;
    // In every case the gateway is still running.
    EXPECT_TRUE(core::process_running(*started->pid));
    end_own_gateway();
  }
}

// Two requests at once: the second must find the first one's gateway instead
// of launching its own during the first one's settle wait.
TEST_F(GatewayLaunch, OverlappingRequestsLaunchOneGateway) {
  // Both start at once; whichever comes second must find the first one's gateway rather than
  // launch its own during the first one's wait.
  auto a = std::async(std::launch::async, [&] { return start(request("https://api.test", "kpt_a")); });
  auto b = std::async(std::launch::async, [&] { return start(request("https://api.test", "kpt_b")); });
  auto first = a.get(), second = b.get();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // One launch in total: one result says started, the other already running, and both carry the
  // same pid.
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_NE(first->started, second->started);
  EXPECT_NE(first->already_running, second->already_running);
  EXPECT_EQ(first->pid, second->pid);
}

TEST(GatewayProgramLayout, PackagedOnlyWhenBothPartsArePresent) {
  testing::TempDir dir;
  auto resources = dir.path() / "Resources", repo = dir.path() / "repo";
  auto runtime = resources / "node-runtime" / "bin" / "node", entry = resources / "gateway" / "dist" / "index.js";
  auto repo_entry = repo / "korvalent-gateway" / "dist" / "index.js";
  auto put = [](const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(os::write_file(path, ""));
  };
  const std::string missing = "Could not find the Rorez Iruzadar gateway. No bundled resource, and no repo-local build at " +
                              repo_entry.string() + ". For local development, run `npm run build --prefix korvalent-gateway`.";

  // With neither an entry script nor a runtime, the lookup fails; the runtime alone is not enough
  // either.
  EXPECT_EQ(testing::error_of(gateway_program_layout(resources, repo)), missing);
  put(runtime);
  EXPECT_EQ(testing::error_of(gateway_program_layout(resources, repo)), missing);
  put(repo_entry);
  // A repository build alone runs under the plain "node" command with the repository's entry
  // script.
  auto development = gateway_program_layout(resources, repo);
  ASSERT_TRUE(development);
  EXPECT_EQ(development->runtime, "node");
  EXPECT_EQ(development->entry_script, repo_entry);
  put(entry);
  // A bundled entry script and runtime together take precedence over the repository build.
  auto packaged = gateway_program_layout(resources, repo);
  ASSERT_TRUE(packaged);
  EXPECT_EQ(packaged->runtime, runtime.string());
  EXPECT_EQ(packaged->entry_script, entry);
  std::filesystem::remove(runtime);
  // Without the bundled runtime, the plain "node" command is used again.
  EXPECT_EQ(gateway_program_layout(resources, repo)->runtime, "node");
  // Without a resource directory, only the repository build can be found.
  EXPECT_EQ(gateway_program_layout(std::nullopt, repo)->entry_script, repo_entry);
}

TEST(GatewayPairRequestJson, ReadsRequiredAndOptionalKeys) {
  auto full = gateway_pair_request_from_json(Json::parse(
      R"({"apiBaseUrl":" https://a ","pairingToken":"kpt","workspaceId":"ws","displayName":"Mac","workspaceLabel":"L","x":1})"));
  ASSERT_TRUE(full) << full.error();
  // Parsing keeps values as given and ignores unknown keys; trimming happens later, at the start.
  EXPECT_EQ(full->api_base_url, " https://a ");
  EXPECT_EQ(full->pairing_token, "kpt");
  EXPECT_EQ(full->workspace_id, "ws");
  EXPECT_EQ(full->display_name, "Mac");
  EXPECT_EQ(full->workspace_label, "L");

  // Empty strings pass parsing, and null or absent optional fields become nullopt.
  auto minimal = gateway_pair_request_from_json(
      Json::parse(R"({"apiBaseUrl":"","workspaceId":"","pairingToken":null,"displayName":null})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->pairing_token, std::nullopt);
  EXPECT_EQ(minimal->display_name, std::nullopt);
  EXPECT_EQ(minimal->workspace_label, std::nullopt);

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"workspaceId":"ws"})", "missing field `apiBaseUrl`"},
      {R"({"apiBaseUrl":"a"})", "missing field `workspaceId`"},
      {R"({"apiBaseUrl":null,"workspaceId":"ws"})", "invalid type for field `apiBaseUrl`: expected a string, found null"},
      {R"({"apiBaseUrl":"a","workspaceId":5})", "invalid type for field `workspaceId`: expected a string, found number"},
      {R"({"apiBaseUrl":"a","workspaceId":"ws","pairingToken":true})",
       "invalid type for field `pairingToken`: expected a string or null, found boolean"},
      {R"({"apiBaseUrl":"a","workspaceId":"ws","displayName":["x"]})",
       "invalid type for field `displayName`: expected a string or null, found array"},
      {R"({"apiBaseUrl":"a","workspaceId":"ws","workspaceLabel":{}})",
       "invalid type for field `workspaceLabel`: expected a string or null, found object"},
      {R"(["a","ws"])", "invalid type: expected an object, found array"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::error_of(gateway_pair_request_from_json(Json::parse(c.json))), c.error) << c.json;
}

TEST(GatewayStartResultJson, CompactWithNulls) {
  // The fields are, in order: started, already running, pid, state directory, gateway id and
  // install outcome.
  GatewayStartResult result{false, false, std::nullopt, "/s", std::nullopt, {true, false, "d"}};
  EXPECT_EQ(gateway_start_result_json(result).dump(),
            R"({"started":false,"alreadyRunning":false,"pid":null,"stateDir":"/s","gatewayId":null,)"
            R"("supervisor":{"attempted":true,"ok":false,"detail":"d"}})");
}

class GatewayPairAndStartCommand : public testing::FakeGatewayTest {
 protected:
  // Replaces the fixture's set-up: the app and its command handler exist before the shell starts,
  // and the sidecar state is registered inside the start callback.
  void SetUp() override {
    shell.set_resource_dir(resources());
    std::filesystem::create_directories(resources() / "node-runtime" / "bin");
    std::filesystem::create_directories(resources() / "gateway" / "dist");
    ASSERT_TRUE(os::write_file(entry_script(), ""));
    fake_gateway();
    app = testing::make_app(shell);
    shell.set_command_handler(app::make_command_handler(app));
    shell.start(
        [this]() -> Status {
          app->sidecar.manage(sidecar);
          return {};
        },
        nullptr);
    holders = app.use_count();  // the command handler holds the app too
  }
};

TEST_F(GatewayPairAndStartCommand, AnswersTheResultOrTheRejection) {
  auto call = [&](const Json& args) { return shell.invoke("desktop_gateway_pair_and_start", args).get(); };
  // Without a "request" argument, the error mentions it.
  auto no_request = call(Json::object());
  ASSERT_FALSE(no_request);
  EXPECT_NE(no_request.error().find("request"), std::string::npos) << no_request.error();
  // A parse error is wrapped with the argument and command names.
  auto no_workspace = call(Json{{"request", {{"apiBaseUrl", "https://api.test/"}}}});
  ASSERT_FALSE(no_workspace);
  EXPECT_EQ(testing::error_of(no_workspace),
            "invalid args `request` for command `desktop_gateway_pair_and_start`: missing field `workspaceId`");
  // A blank workspace passes parsing and is refused by the start itself, with its plain message.
  auto blank_workspace = call(Json{{"request", {{"apiBaseUrl", "https://api.test/"}, {"workspaceId", " "}}}});
  ASSERT_FALSE(blank_workspace);
  EXPECT_EQ(testing::error_of(blank_workspace), "workspaceId is required.");
  EXPECT_EQ(starts(), std::vector<std::string>{});

  auto answer = call(Json{{"request", {{"apiBaseUrl", "https://api.test/"}, {"workspaceId", "ws_1"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["started"], true);
  EXPECT_EQ((*answer)["pid"], *own_child_pid());
  EXPECT_EQ((*answer)["supervisor"].dump(), R"({"attempted":true,"ok":true,"detail":"Automatic restart installed."})");
  // The trailing slash is trimmed, and the missing label is recorded as "".
  EXPECT_EQ(read_pairing_context(app), (PairingContext{"https://api.test", "ws_1", ""}));
}

TEST_F(GatewayPairAndStartCommand, OtherCallsAnswerWhileAStartWaitsForItsLoginItem) {
  const auto installing = env.home() / "installing";
  const auto go = env.home() / "go";
  // The install step signals that it has begun, then blocks until the go file appears, holding the
  // start in its install wait.
  fake_gateway(kServe, "touch '" + installing.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done");
  auto start = shell.invoke("desktop_gateway_pair_and_start",
                            Json{{"request", {{"apiBaseUrl", "https://api.test/"}, {"workspaceId", "ws_1"}}}});
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(installing); }));

  // A blank target makes open_external fail fast, which shows the event loop is still answering
  // while the start waits.
  auto other = shell.invoke("open_external", Json{{"target", " "}});
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "the event loop waited for the start";
  EXPECT_EQ(testing::error_of(other.get()), "Missing external target.");
  // The start has not finished, so its install wait ran off the event loop.
  EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << "the start did not wait for its login item";

  // Releasing the install lets the start finish with a successful install.
  ASSERT_TRUE(os::write_file(go, ""));
  ASSERT_EQ(start.wait_for(60s), std::future_status::ready);
  auto answer = start.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["started"], true);
  EXPECT_EQ((*answer)["pid"], *own_child_pid());
  EXPECT_EQ((*answer)["supervisor"].dump(), R"({"attempted":true,"ok":true,"detail":"Automatic restart installed."})");
}

}  // namespace
}  // namespace korvalent::gateway
