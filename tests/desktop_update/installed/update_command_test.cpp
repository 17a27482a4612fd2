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

class UpdateCommand : public testing::InstalledCopy {
 protected:
  void SetUp() override {
    InstalledCopy::SetUp();
    // Paired: the gateway has made its state.
    ASSERT_TRUE(os::write_file(app_dir() / "gateway" / "identity.json", R"({"gatewayId":"gw_1"})"));
  }

  struct Outcome {
    int status = -1;
    std::string out, err;
    bool operator==(const Outcome&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& to, const Outcome& outcome) {
    return to << "status " << outcome.status << ", out \"" << outcome.out << "\", err \"" << outcome.err << "\"";
  }
  Outcome run(CommandLine line) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = update_from_terminal(app, line, {.out = out, .err = err});
    return {status, testing::written_to(out), testing::written_to(err)};
  }
  std::string updated() const { return "Updated Korvalent from " + app->build.version + " to 9.9.9"; }
};

const CommandLine kUpdate{.mode = CommandLine::Mode::Update};
const CommandLine kCheck{.mode = CommandLine::Mode::Update, .check_only = true};

TEST_F(UpdateCommand, EachOutcome) {
  struct Case {
    const char* name;
    CommandLine line;
    testing::FakeUpdateService::CheckAnswer checked;
    Result<std::string> downloaded = std::string("staged");
    std::function<void()> before = [] {};
    std::function<Outcome()> expected;
    bool install_tried = false;
    bool gateway_started = false;
  } cases[] = {
      {.name = "up to date",
       .line = kUpdate,
       .checked = std::optional<Offer>(),
       .expected = [] { return Outcome{0, "Korvalent is already up to date.\n", ""}; }},
      {.name = "newer release installed, gateway back from the new copy",
       .line = kUpdate,
       .checked = std::optional<Offer>(offer()),
       .expected = [this] { return Outcome{0, updated() + " and started its gateway again.\n", ""}; },
       .install_tried = true,
       .gateway_started = true},
      {.name = "newer release installed on a computer its owner turned off",
       .line = kUpdate,
       .checked = std::optional<Offer>(offer()),
       .before = [this] { ASSERT_TRUE(gateway::set_turned_off_by_owner(app, true)); },
       .expected = [this] { return Outcome{0, updated() + "; this computer stays turned off.\n", ""}; },
       .install_tried = true},
      {.name = "bad signature refused",
       .line = kUpdate,
       .checked = std::optional<Offer>(offer()),
       .downloaded = fail("Signature verification failed"),
       .expected =
           [] {
             return Outcome{
                 1, "", "Korvalent update did not complete: Could not download the update: Signature verification failed\n"};
           }},
      {.name = "failed install, gateway resumed",
       .line = kUpdate,
       .checked = std::optional<Offer>(offer()),
       .before = [this] { service.installed = fail("No space left on device"); },
       .expected =
           [] {
             return Outcome{1, "", "Korvalent update did not complete: Could not install the update: No space left on device\n"};
           },
       .install_tried = true,
       .gateway_started = true},
      {.name = "busy pairing refused",
       .line = kUpdate,
       .checked = std::optional<Offer>(offer()),
       .before = [this] { set_phase(browser_pairing::PairPhase::Waiting); },
       .expected =
           [] { return Outcome{1, "", "Waiting until connecting this computer finishes.\n"}; }},
      {.name = "check finds a newer release",
       .line = kCheck,
       .checked = std::optional<Offer>(offer()),
       .expected =
           [this] {
             return Outcome{0,
                            "A newer Korvalent is ready. Version 9.9.9 (this copy is " + app->build.version +
                                "); --update installs it.\n",
                            ""};
           }},
      {.name = "check finds nothing newer",
       .line = kCheck,
       .checked = std::optional<Offer>(),
       .expected = [] { return Outcome{0, "Korvalent is up to date.\n", ""}; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the case before left: its gateway, the owner's choice, the attempt.
    end_own_gateway();
    ASSERT_TRUE(gateway::set_turned_off_by_owner(app, false));
    set_phase(browser_pairing::PairPhase::Idle);
    service.installed = {};
    const int installs = service.count("install");
    const uint32_t gateway_pid = run_gateway();
    service.checks = {c.checked};
    service.downloads = {c.downloaded};
    c.before();

    EXPECT_EQ(run(c.line), c.expected());
    const int installed = service.count("install") - installs;
    EXPECT_EQ(installed, c.install_tried ? 1 : 0);
    ASSERT_TRUE(testing::workers_finished(app, holders));
    if (c.gateway_started) {
      ASSERT_TRUE(testing::eventually([&] { return starts().size() == 1; })) << "the gateway was not started again";
      EXPECT_NE(starts()[0].find("args=" + entry_script().string()), std::string::npos) << starts()[0];
    } else {
      EXPECT_EQ(starts(), std::vector<std::string>{});
    }
    // Only a verified download pauses the gateway.
    EXPECT_EQ(core::process_running(gateway_pid), installed == 0) << "gateway " << gateway_pid;
  }
}

TEST_F(UpdateCommand, RefusesBesideARunningCopyAndLeavesEverythingAlone) {
  service.checks = {std::optional<Offer>(offer())};
  const uint32_t gateway_pid = run_gateway();
  // This test stands for the running copy: it holds the app's lock.
  auto held = core::take_desktop_shell_lock(app_dir());
  ASSERT_TRUE(held && std::holds_alternative<os::ExclusiveFileLock>(*held));
  ASSERT_TRUE(std::get<os::ExclusiveFileLock>(*held).replace_content(std::to_string(os::current_pid())));

  EXPECT_EQ(run(kUpdate), (Outcome{1, "",
                                   "Not updating while Korvalent is running (process " +
                                       std::to_string(os::current_pid()) +
                                       "): it updates itself, or quit it and try again.\n"}));
  EXPECT_EQ(service.count("check"), 0);
  EXPECT_TRUE(core::process_running(gateway_pid));
  // Looking is no obstacle to a running copy.
  EXPECT_EQ(run(kCheck).status, 0);
}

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
