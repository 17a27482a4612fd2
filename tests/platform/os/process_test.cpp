/*
 * Exercises the process layer. ExitStatus turns a raw wait status into the text users see. run
 * starts a Command and collects its status and its captured or discarded output. spawn hands back
 * a child that can be polled or waited for, and run_with_timeout gives up on a slow command and
 * reaps it. Real children come from sh and sleep, and their outcome is checked through describe.
 */
#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::os {
namespace {

// The table uses raw wait-status encodings: an exit code sits in bits 8 to 15, a signal in the low
// 7 bits, and 0x80 marks a core dump. For example, 127 << 8 = 32512 reads as exit status 127.
TEST(ExitStatus, DescribesExitsAndSignalsAsUsersSeeThem) {
  struct Case {
    int wait_status;
    const char* text;
  } cases[] = {
      {0, "exit status: 0"},
      {1 << 8, "exit status: 1"},
      {127 << 8, "exit status: 127"},
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGTERM, "signal: 15 (SIGTERM)"},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExitStatus::from_wait_status(c.wait_status).describe(), c.text) << c.wait_status;
}

TEST(Process, RealChildrenReportTheirStatus) {
  auto exited = run({"sh", {"-c", "exit 3"}});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->status.describe(), "exit status: 3");
  // The shell kills itself, so the status is a signal rather than an exit code.
  auto killed = run({"sh", {"-c", "kill -KILL $$"}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.describe(), "signal: 9 (SIGKILL)");
}

TEST(Process, PassesEnvironmentAndCapturesBothStreams) {
  testing::ScopedEnv inherited("KORVALENT_TEST_INHERITED", "from-parent");
  Command command{"sh", {"-c", "echo \"$KORVALENT_TEST_INHERITED $KORVALENT_TEST_ADDED\"; echo oops >&2"}};
  // env lists additions and replacements only: the inherited variable still reaches the child, as
  // the joined echo shows.
  command.env = {{"KORVALENT_TEST_ADDED", "added"}};
  command.out = Stdio::Capture;
  command.err = Stdio::Capture;
  auto output = run(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "from-parent added\n");
  EXPECT_EQ(output->err, "oops\n");
  EXPECT_TRUE(output->status.success());
}

TEST(Process, ReplacesAnInheritedVariable) {
  testing::ScopedEnv inherited("KORVALENT_TEST_VALUE", "old");
  Command command{"sh", {"-c", "printf %s \"$KORVALENT_TEST_VALUE\""}};
  command.env = {{"KORVALENT_TEST_VALUE", "new"}};
  command.out = Stdio::Capture;
  EXPECT_EQ(run(command)->out, "new");
}

TEST(Process, DiscardedStreamsProduceNothing) {
  Command command{"sh", {"-c", "echo out; echo err >&2"}};
  command.out = Stdio::Discard;
  command.err = Stdio::Discard;
  auto output = run(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "");
  EXPECT_EQ(output->err, "");
}

TEST(Process, MissingProgramIsAnErrorText) {
  // The error is the system's message for the failed start.
  auto output = run({"korvalent-no-such-program", {}});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "No such file or directory");
}

TEST(Process, PollsWithoutWaitingThenWaits) {
  auto child = spawn({"sleep", {"30"}});
  ASSERT_TRUE(child);
  // try_wait answers at once: a success holding no status while the child still runs.
  auto polled = child->try_wait();
  ASSERT_TRUE(polled);
  EXPECT_FALSE(polled->has_value());
  ::kill(static_cast<pid_t>(child->id()), SIGTERM);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "signal: 15 (SIGTERM)");
  // Once reaped, polling keeps answering the same status.
  EXPECT_EQ(child->try_wait()->value().describe(), "signal: 15 (SIGTERM)");
}

// SIGTERM is blocked in this thread only around the spawn. The child must still die from it, so it
// cannot have kept the blocked mask.
TEST(Process, ChildrenDoNotInheritBlockedExitSignals) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  auto child = spawn({"sleep", {"30"}});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(child);
  ::kill(static_cast<pid_t>(child->id()), SIGTERM);
  EXPECT_EQ(child->wait()->describe(), "signal: 15 (SIGTERM)");
}

TEST(Process, TimeBoundGivesUpOnASlowCommand) {
  // No value means the time ran out. The quick command instead yields a value holding its output.
  EXPECT_FALSE(run_with_timeout({"sleep", {"5"}}, std::chrono::milliseconds(100)).has_value());
  Command quick{"sh", {"-c", "echo done"}};
  quick.out = Stdio::Capture;
  auto outcome = run_with_timeout(quick, std::chrono::seconds(10));
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->out, "done\n");
}

TEST(Process, TimeBoundEndsAndReapsTheCommandAndWhatItStarted) {
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  // The command, and a helper of its that holds its output open.
  Command slow{"sh", {"-c", "echo $$ > '" + pids.string() + "'; sleep 600 & echo $! >> '" + pids.string() + "'; wait"}};
  slow.out = Stdio::Capture;
  // 2 seconds is far short of the 600-second sleep, so the call returns by timing out.
  EXPECT_FALSE(run_with_timeout(slow, std::chrono::seconds(2)).has_value());
  std::ifstream started(pids);
  pid_t command = 0, helper = 0;
  ASSERT_TRUE(started >> command >> helper);
  // Reaped before the call returned: no zombie is left to this process.
  EXPECT_EQ(::kill(command, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // The helper's new parent reaps it; it no longer runs anything.
  EXPECT_TRUE(testing::eventually([&] { return !command_line(static_cast<uint32_t>(helper)); })) << helper;
}

}  // namespace
}  // namespace korvalent::os
