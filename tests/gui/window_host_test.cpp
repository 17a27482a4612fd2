// The window host under the GTK shell: it leaves once the windows have stayed
// hidden a while and comes back, pages fresh, with the next request; one that
// dies or stops answering costs the windows, never the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <vector>

#include "gui_session.h"
#include "platform/os/process.h"
#include "support/build_paths.h"
#include "support/environment.h"
#include "window_host_process.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

// Shows window `label` again and waits for its page to load afresh.
void show_and_wait_for_load(GuiSession& session, const std::string& label) {
  session.reports().forget("loaded:" + label);
  ASSERT_TRUE(session.shell().show(label));
  ASSERT_TRUE(session.reports().wait_for("loaded:" + label)) << "the page never loaded again";
}

TEST(GtkWindowHost, LeavesOnceTheWindowsStayHiddenAndComesBackWithAFreshPage) {
  testing::ScopedEnv idle("KORVALENT_WINDOW_HOST_IDLE_SECONDS", "1");
  GuiSession session;
  session.run([&] {
    platform::Shell& shell = session.shell();
    session.open(session.window("main", "Korvalent hosted"));
    auto first = window_host_of(own_pid());
    ASSERT_TRUE(first);
    ASSERT_EQ(session.evaluate("main", "(window.marker = 'first page')"), "first page");

    ASSERT_TRUE(shell.hide("main"));
    ASSERT_TRUE(eventually([] { return !window_host_of(own_pid()); })) << "the host stayed";
    // The shell still has the window, hidden, and takes changes meanwhile.
    EXPECT_TRUE(shell.has_window("main"));
    EXPECT_EQ(shell.is_visible("main"), false);
    ASSERT_TRUE(shell.set_title("main", "Korvalent hosted again"));

    show_and_wait_for_load(session, "main");
    auto second = window_host_of(own_pid());
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(eventually([] { return visible_window("Korvalent hosted again").has_value(); }));
    EXPECT_EQ(session.evaluate("main", "typeof window.marker"), "undefined");
    EXPECT_EQ(session.call("main", "echo", "{n: 3}"), Json::parse(R"({"ok":true,"value":{"n":3}})"));
  });
}

TEST(GtkWindowHost, AKilledHostIsReportedInOneLineAndTheNextRequestStartsAnother) {
  GuiSession session;
  ::testing::internal::CaptureStderr();
  session.run([&] {
    platform::Shell& shell = session.shell();
    const std::string title = "Korvalent killed host";
    session.open(session.window("main", title));
    auto host = window_host_of(own_pid());
    ASSERT_TRUE(host);
    ASSERT_EQ(::kill(static_cast<pid_t>(*host), SIGKILL), 0);

    EXPECT_TRUE(eventually([&] { return shell.is_visible("main") == false; }));
    EXPECT_TRUE(eventually([&] { return !visible_window(title); }));
    EXPECT_TRUE(shell.has_window("main"));

    show_and_wait_for_load(session, "main");
    EXPECT_TRUE(eventually([&] { return visible_window(title).has_value(); }));
    EXPECT_EQ(session.call("main", "echo", "{n: 4}"), Json::parse(R"({"ok":true,"value":{"n":4}})"));
  });
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "Korvalent window host ended (signal: 9 (SIGKILL)); the window opens again when it is next asked for.\n";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find("window host ended", said.find(line) + line.size()), std::string::npos) << "more than one line\n"
                                                                                           << said;
}

TEST(GtkWindowHost, AHostThatStopsAnsweringHoldsUpNoOperation) {
  GuiSession session;
  session.run([&] {
    platform::Shell& shell = session.shell();
    session.open(session.window("main", "Korvalent stopped host"));
    auto host = window_host_of(own_pid());
    ASSERT_TRUE(host);
    ASSERT_EQ(::kill(static_cast<pid_t>(*host), SIGSTOP), 0);
    // Each answers from what the shell knows, none waits on the host.
    EXPECT_TRUE(shell.set_title("main", "Korvalent stopped host renamed"));
    EXPECT_TRUE(shell.set_size("main", 500, 300));
    EXPECT_TRUE(shell.eval_script("main", "1"));
    EXPECT_TRUE(shell.hide("main"));
    EXPECT_EQ(shell.is_visible("main"), false);
    EXPECT_TRUE(shell.show("main"));
    EXPECT_EQ(shell.is_maximized("main"), false);
    EXPECT_EQ(shell.start_dragging("main").error(), "No mouse button is held down, so there is no drag to start.");
    ASSERT_EQ(::kill(static_cast<pid_t>(*host), SIGCONT), 0);
    // What waited is carried out once it answers again.
    EXPECT_TRUE(eventually([] { return visible_window("Korvalent stopped host renamed").has_value(); }));
    EXPECT_EQ(session.call("main", "echo", "{n: 5}"), Json::parse(R"({"ok":true,"value":{"n":5}})"));
  });
}

// WebKit starts its web and network processes from the host with every
// descriptor that is not closed on exec. None may hold the host's channel,
// nor any socket or pipe of the app's: through the channel a web process
// could send the app commands as the host.
TEST(GtkWindowHost, NoWebKitProcessHoldsTheChannelOrAnythingOfTheApps) {
  GuiSession session;
  session.run([&] {
    session.open(session.window("main", "Korvalent descriptors"));
    auto host = window_host_of(own_pid());
    ASSERT_TRUE(host);
    std::vector<uint32_t> helpers;
    auto has = [&](const char* program) {
      return std::any_of(helpers.begin(), helpers.end(), [&](uint32_t pid) { return program_of(pid) == program; });
    };
    ASSERT_TRUE(eventually([&] {
      helpers = descendants_of(*host);
      return has("WebKitWebProcess") && has("WebKitNetworkProcess");
    })) << "the host started no web and network process";

    auto host_fds = descriptors_of(*host);
    ASSERT_TRUE(host_fds && host_fds->contains(3));
    const std::string channel = host_fds->at(3);
    ASSERT_EQ(channel.rfind("socket:[", 0), 0u) << channel;
    // The app's sockets and pipes, apart from the standard streams every
    // process started from it shares.
    auto app_fds = descriptors_of(own_pid());
    ASSERT_TRUE(app_fds);
    std::set<std::string> apps;
    for (const auto& [fd, target] : *app_fds)
      if (fd > 2 && (target.rfind("socket:[", 0) == 0 || target.rfind("pipe:[", 0) == 0)) apps.insert(target);
    for (int fd = 0; fd <= 2; ++fd)
      if (app_fds->contains(fd)) apps.erase(app_fds->at(fd));
    ASSERT_FALSE(apps.empty());

    for (uint32_t helper : helpers) {
      auto fds = descriptors_of(helper);
      if (!fds && program_of(helper).empty()) continue;  // it ended meanwhile
      ASSERT_TRUE(fds) << program_of(helper) << " " << helper << ": its descriptors cannot be read";
      for (const auto& [fd, target] : *fds) {
        EXPECT_NE(target, channel) << program_of(helper) << " holds the host's channel as descriptor " << fd;
        EXPECT_FALSE(apps.contains(target)) << program_of(helper) << " holds the app's " << target << " as " << fd;
      }
    }
  });
}

// The restart after an update starts the new program in this same process,
// which knows nothing of the host the old one started: no host from before
// may be left running, stuck, or ended and never reaped.
TEST(GtkWindowHost, NoHostFromBeforeARestartInPlaceIsLeftBehind) {
  for (const char* state : {"answering", "stuck", "let-go-stuck"}) {
    testing::TempDir temp;
    const auto out = temp.path() / "children.txt";
    auto ran = os::run_with_timeout(
        {testing::built("korvalent_host_restart_probe").string(), {state}, {{"KORVALENT_RESTART_OUT", out.string()}}},
        std::chrono::seconds(90));
    ASSERT_TRUE(ran) << state << ": the probe did not finish";
    ASSERT_TRUE(*ran) << state << ": " << ran->error();
    EXPECT_TRUE((*ran)->status.success()) << state << ": " << (*ran)->status.describe();
    const std::string said = testing::slurp(out);
    EXPECT_TRUE(std::regex_match(said, std::regex("before: host [0-9]+\nafter:\n"))) << state << ":\n" << said;
  }
}

}  // namespace
}  // namespace korvalent::gui_testing
