// The window host under the GTK shell: it leaves once the windows have stayed
// hidden a while and comes back, pages fresh, with the next request; one that
// dies or stops answering costs the windows, never the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "gui_session.h"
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

}  // namespace
}  // namespace korvalent::gui_testing
