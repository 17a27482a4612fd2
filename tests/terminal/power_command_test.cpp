// --disconnect and --reconnect: the menu's power control from a terminal,
// refused beside a running copy of the app.
#include "terminal/power_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "core/instance_lock.h"
#include "terminal/status_command.h"
#include "terminal/terminal_fixture.h"

namespace korvalent::terminal {
namespace {

using PowerCommand = TerminalTest;

TEST_F(PowerCommand, DisconnectTurnsItOffAndReconnectStartsItAgain) {
  auto gateway = paired_and_serving();

  EXPECT_EQ(switch_computer(app, PowerAction::Disconnect, terminal()), 0) << err();
  EXPECT_EQ(out(), "Turned off — your agents aren't using this computer\n");
  EXPECT_FALSE(os::command_line(gateway->pid()).has_value()) << "the gateway was stopped";
  EXPECT_EQ(print_status(app, {}, terminal()), 1);
  EXPECT_NE(out().find("\nTurned off — your agents aren't using this computer\nServing Acme Lab\n"), std::string::npos);

  // The new gateway has not reported in yet.
  std::filesystem::remove(app_dir() / "gateway" / "checkpoints.json");
  const auto started_before = starts().size();
  EXPECT_EQ(switch_computer(app, PowerAction::Reconnect, terminal()), 0) << err();
  EXPECT_EQ(starts().size(), started_before + 1) << "a gateway was started from the recorded workspace";
  EXPECT_FALSE(gateway::is_turned_off_by_owner(app));
  EXPECT_TRUE(out().ends_with("\nConnecting…\n")) << out();
  EXPECT_EQ(err(), "");
  // It outlives the command: none of the command's streams (its terminal, an
  // SSH session's pipes) stays open in it.
  const auto child = own_child_pid();
  ASSERT_TRUE(child);
  for (const char* stream : {"0", "1", "2"})
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*child) + "/fd/" + stream), "/dev/null")
        << "stream " << stream;
}

TEST_F(PowerCommand, RefusesBesideARunningCopyNamingIt) {
  auto gateway = paired_and_serving();
  // A running copy of the app holds the lock and has written its pid there.
  auto running = core::take_desktop_shell_lock(app_dir());
  ASSERT_TRUE(running);
  auto* lock = std::get_if<os::ExclusiveFileLock>(&*running);
  ASSERT_NE(lock, nullptr);
  const uint32_t copy = os::current_pid();
  ASSERT_TRUE(lock->replace_content(std::to_string(copy)));

  for (auto action : {PowerAction::Disconnect, PowerAction::Reconnect}) {
    EXPECT_EQ(switch_computer(app, action, terminal()), 1);
  }
  const std::string refusal = "Korvalent is already running for this user (process " + std::to_string(copy) +
                              "), so this command would fight it: change this computer from there, or quit it "
                              "first.\n";
  EXPECT_EQ(err(), refusal + refusal);
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(gateway::is_turned_off_by_owner(app));
  EXPECT_TRUE(os::command_line(gateway->pid()).has_value()) << "the gateway still serves";
}

TEST_F(PowerCommand, NeitherActsBeforeTheComputerWasSetUp) {
  for (auto action : {PowerAction::Disconnect, PowerAction::Reconnect})
    EXPECT_EQ(switch_computer(app, action, terminal()), 1);
  EXPECT_EQ(err(),
            "This computer isn't set up yet: pair it first (--pair).\n"
            "This computer isn't set up yet: pair it first (--pair).\n");
  EXPECT_FALSE(gateway::is_turned_off_by_owner(app));
  EXPECT_EQ(starts().size(), 0u);
}

}  // namespace
}  // namespace korvalent::terminal
