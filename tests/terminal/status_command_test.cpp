// --status: the menu's lines, whether the gateway serves without a login,
// the exit status, the JSON record, and that looking changes nothing.
#include "terminal/status_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "platform/os/files.h"
#include "terminal/terminal_fixture.h"

namespace korvalent::terminal {
namespace {

class StatusCommand : public TerminalTest {
 protected:
  // Every file under the home with the time it was last changed.
  std::map<std::string, std::filesystem::file_time_type> file_times() const {
    // Records every path under the home with its last write time, leaving out the two terminal
    // files the command writes to. Comparing two snapshots catches any file that was changed,
    // added or removed.
    std::map<std::string, std::filesystem::file_time_type> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.home()))
      if (entry.path() != out_path() && entry.path() != err_path())
        times[entry.path().string()] = entry.last_write_time();
    return times;
  }
};

// Each case rebuilds the app folder with an empty gateway folder, arranges its state, sets
// loginctl's answer, then checks the exit status and only the text printed during that case.
TEST_F(StatusCommand, PrintsTheMenuLinesAndWhetherItServesWithoutALogin) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool lingering;
    std::string lines;
    int status;
  };
  std::unique_ptr<testing::OutsideProcess> gateway;
  const Case cases[] = {
      {"never set up", [] {}, false, "Not set up yet\nNo workspace yet\n", 1},
      {"connected, lingering on", [&] { gateway = paired_and_serving(); }, true,
       "Connected\nServing Acme Lab\nIt keeps serving after " + user +
           " logs out, and starts when this computer boots.\n",
       0},
      {"turned off, lingering off",
       [&] {
         // Paired and turned off, with no pairing context written: the workspace line falls back
         // to "Serving your workspace".
         files.mark_paired();
         files.turn_off();
       },
       false,
       "Turned off — your agents aren't using this computer\nServing your workspace\nIt stops serving when " + user +
           " logs out, and after a restart waits for a login. To keep it serving, run:\n  loginctl enable-linger " +
           user + "\n",
       1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(app_dir());
    std::filesystem::create_directories(app_dir() / "gateway");
    c.arrange();
    lingering(c.lingering);
    // out keeps growing across cases because the files are never reopened, so each case compares
    // from this offset.
    const auto before = out().size();
    EXPECT_EQ(print_status(app, {}, terminal()), c.status) << c.name;
    EXPECT_EQ(out().substr(before), c.lines) << c.name;
    // Drops this case's gateway handle before the next case clears the folder.
    gateway.reset();
  }
  EXPECT_EQ(err(), "");
}

// The fixture's loginctl answers no, so servesWithoutLogin is false and enableLingering carries
// the command to run.
TEST_F(StatusCommand, JsonKeepsItsKeysForMonitoring) {
  auto gateway = paired_and_serving();
  EXPECT_EQ(print_status(app, {.json = true}, terminal()), 0);
  EXPECT_EQ(out(),
            R"({"status":"connected","statusLine":"Connected","workspaceLine":"Serving Acme Lab","updateLine":null,)"
            R"("connected":true,"servesWithoutLogin":false,"enableLingering":"loginctl enable-linger )" +
                user + "\"}\n");
}

TEST_F(StatusCommand, WritesNothingAndStartsNothing) {
  // A gateway the login item started: it holds its lock, and gateway.pid does
  // not name it yet. The app records it when it looks; --status must not.
  files.mark_paired();
  files.write_pairing_context(R"({"apiBaseUrl":"https://api.test","workspaceId":"ws_1"})");
  auto gateway = outside_gateway();
  // held && *held means both that the call succeeded and that the lock was actually taken.
  auto held = os::ExclusiveFileLock::try_acquire(app_dir() / "gateway" / "gateway.lock");
  ASSERT_TRUE(held && *held);
  ASSERT_TRUE((*held)->replace_content(std::to_string(gateway->pid())));
  files.report_online();
  // The snapshot is taken after all setup, so only writes made by the command itself could change
  // it.
  const auto before = file_times();
  const auto started_before = starts().size();

  EXPECT_EQ(print_status(app, {}, terminal()), 0) << out();
  // The first ten characters are "Connected" and its newline.
  EXPECT_EQ(out().substr(0, 10), "Connected\n");
  EXPECT_EQ(file_times(), before);
  EXPECT_FALSE(std::filesystem::exists(app_dir() / "gateway.pid"));
  EXPECT_EQ(starts().size(), started_before) << "no gateway was started";
}

// Exit status 1, and the data folder must not be created just by looking.
TEST_F(StatusCommand, MakesNoDataFolderOnAComputerNeverSetUp) {
  std::filesystem::remove_all(app_dir());
  EXPECT_EQ(print_status(app, {}, terminal()), 1);
  EXPECT_EQ(out(), "Not set up yet\nNo workspace yet\n");
  EXPECT_FALSE(std::filesystem::exists(app_dir()));
}

}  // namespace
}  // namespace korvalent::terminal
