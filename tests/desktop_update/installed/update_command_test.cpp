// `korvalent-desktop --update [--check]` from an installed copy: what it says,
// its exit status, and what it did to the gateway, for each outcome.
#include "app/update_command.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/instance_lock.h"
#include "desktop_update/installed/update_fixture.h"
#include "gateway/state_files.h"
#include "platform/os/process.h"

namespace korvalent::app {
namespace {

using Offer = desktop_update::OfferedUpdate;

// UpdateCommand's SetUp also writes the gateway's identity.json, so the copy counts as paired for
// every test that uses this fixture.
class UpdateCommand : public testing::InstalledCopy {
 protected:
  void SetUp() override {
    InstalledCopy::SetUp();
    // Paired: the gateway has made its state.
    ASSERT_TRUE(os::write_file(app_dir() / "gateway" / "identity.json", R"({"gatewayId":"gw_1"})"));
  }

  // Outcome holds the exit status and everything written to stdout and stderr. The defaulted ==
  // compares a whole outcome at once, and operator<< prints it when an expectation fails.
  struct Outcome {
    int status = -1;
    std::string out, err;
    bool operator==(const Outcome&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& to, const Outcome& outcome) {
    return to << "status " << outcome.status << ", out \"" << outcome.out << "\", err \"" << outcome.err << "\"";
  }
  // run sends both streams to temporary files, calls update_from_terminal in this process, and
  // reads the files back into an Outcome.
  Outcome run(CommandLine line) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = update_from_terminal(app, line, {.out = out, .err = err});
    return {status, testing::written_to(out), testing::written_to(err)};
  }
  std::string updated() const { return "Updated Korvalent from " + app->build.version + " to 9.9.9"; }
};

// kUpdate is a plain update. kCheck has check_only set, so it only reports whether a newer release
// exists.
const CommandLine kUpdate{.mode = CommandLine::Mode::Update};
const CommandLine kCheck{.mode = CommandLine::Mode::Update, .check_only = true};

// One row a fresh installed copy: a run that asked for the restart answers
// every later one with its record, as the app's would.
struct Case {
  const char* name;
  CommandLine line;
  // checked is what the fake service answers to the single check. Rows use kNewer or kNothing.
  testing::FakeUpdateService::CheckAnswer checked;
  // By default the download succeeds with the text "staged" and installed is a default-constructed
  // Status. A row sets only the step it makes fail.
  Result<std::string> downloaded = std::string("staged");
  Status installed = {};
  browser_pairing::PairPhase phase = browser_pairing::PairPhase::Idle;
  bool turned_off = false;
  // What it says; "{this}" stands for the running version.
  int status = 0;
  std::string out, err;
  // install_tried is the expected install count, 1 or 0. It also decides whether the recorded
  // gateway must be gone at the end, since only a verified download pauses it.
  bool install_tried = false;
  // gateway_started requires exactly one logged start, made with the entry script as its argument.
  // Otherwise no start may be logged at all.
  bool gateway_started = false;
};

// The fixture's offer, as a row holds it.
const std::optional<Offer> kNewer =
    Offer{"9.9.9", "Faster.", "https://releases.test/Korvalent.app.tar.gz", "c2ln"};
// An empty optional means the check found no newer release.
const std::optional<Offer> kNothing;

// Each row leaves unset fields at their defaults: status 0, empty out and err, nothing tried and
// nothing started.
const Case kCases[] = {
    {.name = "UpToDate", .line = kUpdate, .checked = kNothing, .out = "Korvalent is already up to date.\n"},
    {.name = "NewerReleaseInstalledAndTheGatewayBackFromTheNewCopy",
     .line = kUpdate,
     .checked = kNewer,
     .out = "Updated Korvalent from {this} to 9.9.9 and started its gateway again.\n",
     .install_tried = true,
     .gateway_started = true},
    {.name = "NewerReleaseInstalledOnAComputerItsOwnerTurnedOff",
     .line = kUpdate,
     .checked = kNewer,
     .turned_off = true,
     .out = "Updated Korvalent from {this} to 9.9.9; this computer stays turned off.\n",
     .install_tried = true},
    {.name = "BadSignatureRefused",
     .line = kUpdate,
     .checked = kNewer,
     .downloaded = fail("Signature verification failed"),
     .status = 1,
     .err = "Korvalent update did not complete: Could not download the update: Signature verification failed\n"},
    {.name = "FailedInstallRefusedAndTheGatewayResumed",
     .line = kUpdate,
     .checked = kNewer,
     .installed = fail("No space left on device"),
     .status = 1,
     .err = "Korvalent update did not complete: Could not install the update: No space left on device\n",
     .install_tried = true,
     .gateway_started = true},
    {.name = "BusyPairingRefused",
     .line = kUpdate,
     .checked = kNewer,
     .phase = browser_pairing::PairPhase::Waiting,
     .status = 1,
     .err = "Waiting until connecting this computer finishes.\n"},
    {.name = "CheckFindsANewerRelease",
     .line = kCheck,
     .checked = kNewer,
     .out = "A newer Korvalent is ready. Version 9.9.9 (this copy is {this}); --update installs it.\n"},
    {.name = "CheckFindsNothingNewer", .line = kCheck, .checked = kNothing, .out = "Korvalent is up to date.\n"},
};

class UpdateCommandOutcome : public UpdateCommand, public ::testing::WithParamInterface<Case> {
 protected:
  std::string with_version(std::string text) const {
    // Only the first "{this}" is replaced, 6 being its length. With version 1.0.0, "from {this} to
    // 9.9.9" becomes "from 1.0.0 to 9.9.9". Every row uses the token at most once.
    if (auto at = text.find("{this}"); at != std::string::npos) text.replace(at, 6, app->build.version);
    return text;
  }
};

TEST_P(UpdateCommandOutcome, SaysItAndLeavesTheGatewayAsItShould) {
  const Case& c = GetParam();
  const uint32_t gateway_pid = run_gateway();
  service.checks = {c.checked};
  service.downloads = {c.downloaded};
  service.installed = c.installed;
  // The phase and the owner's turned-off flag are set before the command runs. Rows such as
  // BusyPairingRefused depend on them being in place at the start.
  set_phase(c.phase);
  ASSERT_TRUE(gateway::set_turned_off_by_owner(app, c.turned_off));

  // Status, stdout and stderr are compared together, after "{this}" has been replaced in both
  // texts.
  EXPECT_EQ(run(c.line), (Outcome{c.status, with_version(c.out), with_version(c.err)}));
  EXPECT_EQ(service.count("install"), c.install_tried ? 1 : 0);
  ASSERT_TRUE(testing::workers_finished(app, holders));
  if (c.gateway_started) {
    ASSERT_TRUE(testing::eventually([&] { return starts().size() == 1; })) << "the gateway was not started again";
    EXPECT_NE(starts()[0].find("args=" + entry_script().string()), std::string::npos) << starts()[0];
  } else {
    EXPECT_EQ(starts(), std::vector<std::string>{});
  }
  // Only a verified download pauses the gateway.
  EXPECT_EQ(core::process_running(gateway_pid), !c.install_tried) << "gateway " << gateway_pid;
  // The owner's turned-off flag must come out of every row exactly as the row set it.
  EXPECT_EQ(gateway::is_turned_off_by_owner(app), c.turned_off) << "the owner's choice was not kept";
}

// Each instantiated test is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateCommandOutcome, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The test takes the desktop shell lock and writes its own pid into it, playing a running copy.
// The update must refuse and name that pid, make no check, and leave the gateway alive. A
// check-only run still exits 0.
TEST_F(UpdateCommand, RefusesBesideARunningCopyAndLeavesEverythingAlone) {
  service.checks = {std::optional<Offer>(offer())};
  const uint32_t gateway_pid = run_gateway();
  // This test stands for the running copy: it holds the app's lock.
  auto held = core::take_desktop_shell_lock(app_dir());
  // take_desktop_shell_lock yields either an ExclusiveFileLock when this caller got the lock, or
  // AnotherInstanceRunning carrying the holder's pid.
  ASSERT_TRUE(held && std::holds_alternative<os::ExclusiveFileLock>(*held));
  ASSERT_TRUE(std::get<os::ExclusiveFileLock>(*held).replace_content(std::to_string(os::current_pid())));

  EXPECT_EQ(run(kUpdate), (Outcome{1, "",
                                   "Korvalent is already running for this user (process " +
                                       std::to_string(os::current_pid()) +
                                       "), so this command would fight it: change this computer from there, or "
                                       "quit it first.\n"}));
  EXPECT_EQ(service.count("check"), 0);
  EXPECT_TRUE(core::process_running(gateway_pid));
  // Looking is no obstacle to a running copy.
  EXPECT_EQ(run(kCheck).status, 0);
}

// The install hook tries to take the lock mid-run. It must find it held by this process's pid,
// because the command runs in-process. Once the run ends, the lock can be taken again.
TEST_F(UpdateCommand, HoldsTheLockForItsWholeRunAndNamesItself) {
  service.checks = {std::optional<Offer>(offer())};
  std::optional<Result<core::LockOrHolder>> seen;
  service.on_install = [&] { seen = core::take_desktop_shell_lock(app_dir()); };

  EXPECT_EQ(run(kUpdate).status, 0);
  ASSERT_TRUE(seen && *seen);
  auto* holder = std::get_if<core::AnotherInstanceRunning>(&**seen);
  ASSERT_NE(holder, nullptr) << "a copy could have started during the swap";
  EXPECT_EQ(holder->pid, os::current_pid());
  // And lets it go at the end.
  auto after = core::take_desktop_shell_lock(app_dir());
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::holds_alternative<os::ExclusiveFileLock>(*after));
}

}  // namespace
}  // namespace korvalent::app
