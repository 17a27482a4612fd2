/*
 * Checks the desktop_gateway_status command, both through the shell's command table and by calling
 * desktop_gateway_status and gateway_status_json directly. The start hook hands the shared sidecar
 * state to the app, so command calls and direct calls see the same child slot. GatewayFiles writes
 * the on-disk state under the test's app directory. A child in the slot decides running before
 * gateway.pid does, and an exited child is cleared from the slot.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "gateway/status_command.h"
#include "support/environment.h"
#include "support/status_fixture.h"

namespace korvalent::gateway {
namespace {

using korvalent::testing::GatewayFiles;
using korvalent::testing::LiveProcess;

class GatewayStatusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.set_command_handler(app::make_command_handler(app));
    shell.start(
        [this]() -> Status {
          app->sidecar.manage(sidecar);
          return {};
        },
        nullptr);
  }

  testing::TestEnvironment env;
  testing::TestShell shell;
  // app is made from the shell here, before SetUp starts it; the start hook runs later and reads
  // app and sidecar, which are already set.
  core::AppHandle app = testing::make_app(shell);
  std::shared_ptr<SidecarState> sidecar = std::make_shared<SidecarState>();
  GatewayFiles disk{env.app_dir()};
};

TEST_F(GatewayStatusCommand, AFreshInstallAnswersAllKeysInOrder) {
  auto answer = shell.invoke("desktop_gateway_status").get();
  ASSERT_TRUE(answer) << answer.error();
  // The JSON is compared as a dumped string, so the key order is part of the check. gatewayId is
  // null when no identity file exists.
  EXPECT_EQ(answer->dump(), R"({"running":false,"everPaired":false,"stateDir":")" + disk.gateway_dir().string() +
                                R"(","gatewayId":null})");
}

TEST_F(GatewayStatusCommand, APairedComputerWithARecordedLiveGateway) {
  LiveProcess gateway;
  disk.mark_paired();
  (void)os::write_file(disk.gateway_dir() / "identity.json", R"({"gatewayId":"  gw-42 ","other":1})");
  disk.write_pid(gateway.pid());
  auto status = desktop_gateway_status(app, *sidecar);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(gateway_status_json(*status).dump(),
            R"({"running":true,"everPaired":true,"stateDir":")" + disk.gateway_dir().string() +
                R"(","gatewayId":"gw-42"})");
}

TEST_F(GatewayStatusCommand, AnExitedChildOfThisRunWinsOverGatewayPidAndLeavesItsSlot) {
  LiveProcess recorded;
  disk.mark_paired();
  disk.write_pid(recorded.pid());
  auto child = os::spawn({"true", {}});
  ASSERT_TRUE(child);
  // Wait until it has ended without reaping it: the status must find out.
  while (!testing::ended_unreaped(child->id())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sidecar->sidecars.with([&](Sidecars& s) { s.gateway_child = std::move(*child); });

  auto status = desktop_gateway_status(app, *sidecar);
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->running);
  // The status call took the finished child out of the slot.
  EXPECT_FALSE(*sidecar->sidecars.with([](Sidecars& s) { return s.gateway_child.has_value(); }));

  // With the slot empty, gateway.pid speaks again.
  EXPECT_TRUE(desktop_gateway_status(app, *sidecar)->running);
}

TEST_F(GatewayStatusCommand, ARunningChildOfThisRunCountsWithoutGatewayPid) {
  auto child = os::spawn({"sleep", {"300"}});
  ASSERT_TRUE(child);
  uint32_t pid = child->id();
  sidecar->sidecars.with([&](Sidecars& s) { s.gateway_child = std::move(*child); });
  EXPECT_TRUE(desktop_gateway_status(app, *sidecar)->running);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  sidecar->sidecars.with([](Sidecars& s) { (void)s.gateway_child->wait(); });
}

TEST_F(GatewayStatusCommand, APoisonedSidecarLockIsTheAnswer) {
  // Throwing inside with() breaks the lock; the command then fails with this fixed text.
  EXPECT_THROW(sidecar->sidecars.with([](Sidecars&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto answer = shell.invoke("desktop_gateway_status").get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "gateway sidecar state lock poisoned");
}

}  // namespace
}  // namespace korvalent::gateway
