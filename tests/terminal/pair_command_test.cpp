// --pair on a computer with no display: the printed link and the ways back,
// pasted addresses refused one line each, and nothing stored unless the
// gateway starts.
#include "terminal/pair_command.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/text/form.h"
#include "support/loopback_client.h"
#include "terminal/terminal_fixture.h"

namespace korvalent::terminal {
namespace {

using namespace std::chrono_literals;

// Each test runs pair_from_terminal as on a computer with no display (both display variables are
// unset below), and feeds it pastes built from the link the command has already printed to out.
class PairCommand : public TerminalTest {
 protected:
  // The attempt as the printed link names it.
  struct Link {
    uint16_t port = 0;
    std::string state;
  };
  // Finds the first out line that begins with two spaces and "http", reads the callback and state
  // values from its query, and takes the port from the callback. It gives nullopt until the link
  // is printed, and also when either value is missing.
  std::optional<Link> printed_link() const {
    const std::string said = out();
    const auto at = said.find("\n  http");
    if (at == std::string::npos) return std::nullopt;
    // at + 3 skips the newline and the two spaces. When no newline follows, the length wraps to a
    // huge value, so substr takes the rest of the text.
    const std::string address = said.substr(at + 3, said.find('\n', at + 3) - at - 3);
    const std::string query = address.substr(address.find('?') + 1);
    auto callback = text::query_value(query, "callback");
    auto state = text::query_value(query, "state");
    if (!callback || !state) return std::nullopt;
    const std::string prefix = "http://127.0.0.1:";
    return Link{static_cast<uint16_t>(std::stoul(callback->substr(prefix.size()))), *state};
  }
  // The address the browser would end on for this link, with the given query.
  static std::string callback(const Link& link, const std::string& query) {
    return "http://127.0.0.1:" + std::to_string(link.port) + "/desktop-pair/callback?" + query;
  }

  // Pastes: once the link is out, each line made from it in turn; then
  // Ctrl-C, unless the attempt ended first.
  using Paste = std::function<os::InputLines::Line(const Link&)>;
  // The command pulls lines through next. Until the link is out, it gets no line. After that it
  // gets one paste per read. Once the pastes run out, it sets request.stop (standing for Ctrl-C)
  // and gets no line. For example, a single refused paste leads to a second read, which stops the
  // attempt.
  int pair_with(std::deque<Paste> pastes, PairRequest request = {}) {
    // The lambda takes its own copy of request.stop before request is handed to the command.
    // pastes is captured by reference, which holds because pair_from_terminal returns before
    // pair_with does.
    PasteInput input{.available = true, .next = [&, stop = request.stop]() -> Result<std::optional<os::InputLines::Line>> {
                       auto link = printed_link();
                       if (!link) return std::optional<os::InputLines::Line>();
                       if (pastes.empty()) {
                         stop->store(true);
                         return std::optional<os::InputLines::Line>();
                       }
                       auto line = pastes.front()(*link);
                       pastes.pop_front();
                       return std::optional<os::InputLines::Line>(line);
                     }};
    return pair_from_terminal(app, request, input, terminal());
  }
  // Wraps a text maker into a Paste whose line carries only that text, with too_long left at its
  // default.
  static Paste typed(std::function<std::string(const Link&)> make) {
    return [make](const Link& link) { return os::InputLines::Line{.text = make(link)}; };
  }

  // Nothing stored means: no pairing context file, no recorded gateway start, and an empty gateway
  // folder. std::filesystem::is_empty throws if that folder is missing.
  bool nothing_stored() const {
    return !std::filesystem::exists(app_dir() / "pairing-context.json") && starts().empty() &&
           std::filesystem::is_empty(app_dir() / "gateway");
  }

  testing::ScopedEnv no_display{"DISPLAY", std::nullopt};
  testing::ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(PairCommand, RefusesEachBadPasteInOneLineAndStoresNothing) {
  struct Case {
    const char* name;
    Paste paste;
    std::string refusal;
  };
  // This refusal names this attempt's port, so it can only be built once the link is known. Cases
  // that expect it carry an empty refusal.
  const auto elsewhere = [](const Link& link) {
    return "That address doesn't lead back to this attempt (it begins http://127.0.0.1:" + std::to_string(link.port) +
           "/).";
  };
  const Case cases[] = {
      {"another state",
       typed([](const Link& link) { return callback(link, "state=other&pairing_token=tok&workspace_id=ws"); }),
       "This didn't come from the page this app opened."},
      {"an expired attempt (its own port and state)",
       typed([](const Link& link) {
         // One port away from the link's own, with 65535 wrapping to 1, so the result is always a
         // valid port other than this attempt's.
         return "http://127.0.0.1:" + std::to_string(link.port == 65535 ? 1 : link.port + 1) +
                "/desktop-pair/callback?state=old&pairing_token=tok&workspace_id=ws";
       }),
       ""},
      {"another host",
       typed([](const Link& link) {
         return "http://localhost:" + std::to_string(link.port) + "/desktop-pair/callback?state=" + link.state +
                "&pairing_token=tok&workspace_id=ws";
       }),
       ""},
      {"another path",
       typed([](const Link& link) {
         return "http://127.0.0.1:" + std::to_string(link.port) + "/callback?state=" + link.state +
                "&pairing_token=tok&workspace_id=ws";
       }),
       "Not a connection callback."},
      {"a blank token",
       typed([](const Link& link) {
         // %20%20 is two spaces, which the expected refusal treats as no token at all.
         return callback(link, "state=" + link.state + "&pairing_token=%20%20&workspace_id=ws");
       }),
       "The connection callback carried nothing to connect with."},
      {"text that is no address", typed([](const Link&) { return "I approved it"; }),
       "That isn't a web address. Paste the whole address from the browser's address bar."},
      {"an over-long line", [](const Link&) { return os::InputLines::Line{.too_long = true}; },
       "That line is too long to be the address the browser ended on."},
  };
  // Both files are removed and reopened on the fixture's own streams, so out() and err() show only
  // this case.
  for (const auto& c : cases) {
    std::filesystem::remove(out_path());
    std::filesystem::remove(err_path());
    std::freopen(out_path().c_str(), "w", terminal().out);
    std::freopen(err_path().c_str(), "w", terminal().err);
    // Exit status 1: the refusal, then the empty paste queue sets stop on the next read.
    EXPECT_EQ(pair_with({c.paste}), 1) << c.name;
    auto link = printed_link();
    ASSERT_TRUE(link) << c.name << ": " << out();
    // An empty refusal stands for the elsewhere text, built with this case's printed port.
    const std::string refusal = c.refusal.empty() ? elsewhere(*link) : c.refusal;
    // One line for the refusal; then Ctrl-C ends the wait.
    EXPECT_EQ(err(), "Refused: " + refusal + "\nStopped. Nothing was connected.\n") << c.name;
    EXPECT_TRUE(nothing_stored()) << c.name;
  }
}

// A matching state carrying error=access_denied ends the attempt on its own, before stop is ever
// set.
TEST_F(PairCommand, ADeclinedAnswerEndsTheAttemptWithNothingStored) {
  EXPECT_EQ(pair_with({typed([](const Link& link) { return callback(link, "state=" + link.state + "&error=access_denied"); })}),
            1);
  EXPECT_EQ(err(), "Not connected: You cancelled in the browser, so nothing on this computer changed.\n");
  EXPECT_TRUE(nothing_stored());
}

TEST_F(PairCommand, APastedAddressStartsTheGatewayAndTheTokenShowsNowhere) {
  // A gateway that has taken up its state folder, as the real one does.
  fake_gateway(std::string("echo '{\"gatewayId\":\"gw-1\"}' > \"$KORVALENT_GATEWAY_STATE_DIR/identity.json\"\n") +
               kServe);
  const std::string token = "tok-5ecret-only-for-the-gateway";
  // As over SSH, where the session may set no USER.
  testing::ScopedEnv no_user{"USER", std::nullopt};
  // USER is unset, yet the ssh hint must still name the fixture's user; the host comes from
  // HOSTNAME.
  testing::ScopedEnv host{"HOSTNAME", "buildbox"};
  EXPECT_EQ(pair_with({typed([&](const Link& link) {
              // The spaces on both sides check that the command trims the pasted line before
              // reading it.
              return "  " + callback(link, "state=" + link.state + "&pairing_token=" + token +
                                               "&workspace_id=ws_1&workspace_label=Acme%20Lab") + "  ";
            })}),
            0)
      << err();
  auto link = printed_link();
  ASSERT_TRUE(link);
  const std::string port = std::to_string(link->port);
  EXPECT_NE(out().find("\n  ssh -L " + port + ":127.0.0.1:" + port + " " + user + "@buildbox\n"), std::string::npos)
      << out();
  EXPECT_NE(out().find("\nConnecting this computer…\nSigned in. Setting this computer up now.\n"), std::string::npos);
  EXPECT_TRUE(out().ends_with("Connecting…\nServing Acme Lab\nIt stops serving when " + user +
                              " logs out, and after a restart waits for a login. To keep it serving, run:\n"
                              "  loginctl enable-linger " + user + "\n"))
      << out();
  // The token reaches the single gateway start command and appears in neither output stream.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_NE(starts()[0].find("token=" + token + " "), std::string::npos) << "the gateway has it";
  EXPECT_EQ(out().find(token), std::string::npos);
  EXPECT_EQ(err().find(token), std::string::npos);
  auto context = gateway::read_pairing_context(app);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->workspace_id, "ws_1");
}

// With no terminal there is nothing to paste into, so only the 400 ms wait limit can end the
// attempt, with exit status 1.
TEST_F(PairCommand, WithoutATerminalOnlyTheForwardedPortIsLeftAndTheDeadlineEndsIt) {
  PairRequest request;
  request.limits.wait = 400ms;
  EXPECT_EQ(pair_from_terminal(app, request, {.available = false}, terminal()), 1);
  EXPECT_TRUE(out().starts_with("Pasted addresses can't be read here (standard input is no terminal): only the "
                                "browser coming back through the forwarded port can finish this.\n"))
      << out();
  EXPECT_EQ(out().find("paste here"), std::string::npos);
  EXPECT_EQ(err(), "Your browser didn't come back: Nothing was connected. The tab may still be open — close it and "
                   "try again.\n");
  EXPECT_TRUE(nothing_stored());
}

// The browser thread waits for the link, then sends the callback request as raw HTTP to the
// printed port. Joining after the command returns means that request has finished.
TEST_F(PairCommand, TheBrowserCanComeBackThroughTheForwardedPort) {
  PairRequest request;
  std::thread browser([&] {
    std::optional<Link> link;
    ASSERT_TRUE(testing::eventually([&] { return (link = printed_link()).has_value(); }));
    testing::round_trip(link->port, "GET /desktop-pair/callback?state=" + link->state +
                                        "&pairing_token=tok&workspace_id=ws_1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  });
  EXPECT_EQ(pair_from_terminal(app, request, {.available = false}, terminal()), 0) << err();
  browser.join();
  EXPECT_EQ(starts().size(), 1u);
}

}  // namespace
}  // namespace korvalent::terminal
