// The windows' host as the app's loop sees it, with stand-ins for the host
// program: a window request never waits for the host to start, a start that
// fails is said in one line and holds off the next ones a little longer each
// time, and nothing a host said is carried out once the app has ended it.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "main_context.h"
#include "platform/gtk/app/hosted_windows.h"
#include "platform/os/files.h"
#include "support/environment.h"
#include "support/polling.h"

namespace korvalent::gui_testing {
namespace {

using namespace std::chrono_literals;
using platform::gtk::HostedWindows;
using platform::gtk::window_host_start_pause;

// Turns the default main context, where the windows and their host live as
// on the app's loop, until done holds.
// A shell script in place of the host program, handed the channel as
// descriptor 3 as the host is; it notes each start in a file.
class StandInHost {
 public:
  explicit StandInHost(const std::string& body) {
    EXPECT_TRUE(os::write_file(program(), "#!/bin/sh\necho started >>'" + (dir_.path() / "starts").string() +
                                                 "'\n" + body + "\n"));
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }
  std::filesystem::path program() const { return dir_.path() / "host"; }
  size_t starts() const {
    auto text = testing::slurp(dir_.path() / "starts");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  testing::TempDir dir_;
};

const std::shared_ptr<const platform::gtk::Assets> kAssets =
    std::make_shared<const platform::gtk::Assets>(platform::gtk::Assets{{"index.html", "<title>stand-in</title>"}});

platform::WindowConfig shown_window(const std::string& label) {
  return {.label = label, .page = "index.html", .title = "Korvalent stand-in", .visible = true};
}

std::string start_failure_line(const std::string& why, int pause_seconds) {
  return "Korvalent window host could not start (" + why + "); the window opens when it is next asked for, in " +
         std::to_string(pause_seconds) + " s at the earliest.\n";
}

TEST(GtkHostedWindows, AFailedStartIsSaidInOneLineAndHoldsOffTheNextLongerEachTime) {
  struct Case {
    const char* name;
    std::string body;  // of the stand-in's script
    std::string why;   // what the app says of the failure
  } cases[] = {
      {"hangs", "exec sleep 600", "it did not answer within 2 seconds"},
      {"says why it cannot start", R"(printf '%s\n' '{"type":"failed","error":"no web engine here"}' >&3)",
       "no web engine here"},
      {"ends without a word", "exit 3", "it ended before it answered (exit status: 3)"},
      {"answers something else", R"(printf '%s\n' '{"type":"hello"}' >&3; exec sleep 600)",
       R"(it answered {"type":"hello"})"},
      {"speaks another version", R"(printf '%s\n' '{"type":"ready","version":2}' >&3; exec sleep 600)",
       "it sent a ready message of protocol version 2, where this app speaks version 1"},
  };
  for (const auto& c : cases) {
    StandInHost host(c.body);
    HostedWindows windows({.program = host.program(), .start_limit = 2s}, kAssets,
                          {.dispatch = [](auto&&...) {}, .close_clicked = [](auto&&) {}});
    ::testing::internal::CaptureStderr();
    // Taken at once, while the host starts, to be carried out once it is ready.
    ASSERT_TRUE(windows.create(shown_window("main"))) << c.name;
    EXPECT_EQ(windows.visible("main"), true) << c.name;
    EXPECT_TRUE(turn_until([&] { return windows.visible("main") == false; })) << c.name << ": the start never failed";

    // For a while a request fails at once, without a start.
    auto refused = windows.show("main");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().rfind("The window host could not start (" + c.why + "); it is tried again in ", 0), 0u)
        << c.name << ": " << refused.error();
    EXPECT_EQ(host.starts(), 1u) << c.name;

    // Then the next request starts it again; failing again, it holds off twice as long.
    EXPECT_TRUE(turn_until([&] { return windows.show("main").has_value(); })) << c.name;
    EXPECT_TRUE(turn_until([&] { return windows.visible("main") == false; })) << c.name;
    EXPECT_TRUE(turn_until([&] { return host.starts() == 2; })) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), start_failure_line(c.why, 2) + start_failure_line(c.why, 4))
        << c.name;
  }
}

TEST(GtkHostedWindows, TheHoldOffDoublesUpToTwoMinutes) {
  struct Case {
    unsigned failures;
    std::chrono::seconds pause;
  } cases[] = {{0, 0s}, {1, 2s}, {2, 4s}, {3, 8s}, {6, 64s}, {7, 120s}, {8, 120s}, {4000000000u, 120s}};
  for (const auto& c : cases) EXPECT_EQ(window_host_start_pause(c.failures), c.pause) << c.failures << " failures";
}

TEST(GtkHostedWindows, NothingAHostSaidIsCarriedOutOnceTheAppHasEndedIt) {
  struct Case {
    const char* name;
    std::string fault;  // the message that makes the app end the host
    std::string why;
  } cases[] = {
      {"an unknown type", R"({"type":"bogus"})", R"(it sent a message of the unknown type "bogus")"},
      {"a message without its fields", R"({"type":"navigation"})",
       R"(it sent a message without the fields its type needs: {"type":"navigation"})"},
  };
  for (const auto& c : cases) {
    // All in one write: the app reads the command with the fault before it.
    StandInHost host(R"(printf '%s\n' '{"type":"ready","version":1}' ')" + c.fault +
                     R"(' '{"type":"command","id":1,"name":"echo","args":{}}' >&3; exec sleep 600)");
    std::vector<std::string> dispatched;
    HostedWindows windows({.program = host.program()}, kAssets,
                          {.dispatch =
                               [&](const std::string& name, const Json&, std::function<void(platform::CommandResult)> reply) {
                                 dispatched.push_back(name);
                                 reply(Json(true));
                               },
                           .close_clicked = [](auto&&) {}});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(windows.create(shown_window("main"))) << c.name;
    EXPECT_TRUE(turn_until([&] { return windows.visible("main") == false; })) << c.name << ": the host was not ended";
    EXPECT_EQ(dispatched, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Korvalent window host ended (signal: 9 (SIGKILL), " + c.why +
                  "); the window opens again when it is next asked for.\n")
        << c.name;
  }
}

}  // namespace
}  // namespace korvalent::gui_testing
