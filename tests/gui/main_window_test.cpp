// The app's main window in a real WebKitGTK window: requested, refreshed,
// its links and its close button, with the real setup page and command table.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app_on_shell.h"
#include "gui_session.h"
#include "support/environment.h"
#include "window/main_window.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// The app on the GTK shell, with one extra command through which the page
// reports what a test asks it: report {key, value}.
class RealMainWindow {
 public:
  RealMainWindow() {
    testing::register_managed_states(app());
    auto commands = app::make_command_handler(app());
    on_shell_.shell().set_command_handler([this, commands](const std::string& name, const Json& args)
                                              -> std::optional<Result<platform::PreparedCommand>> {
      if (name != "report") return commands(name, args);
      return Result<platform::PreparedCommand>(platform::PreparedCommand{
          platform::CommandKind::Plain, [this, args]() -> platform::CommandResult {
            reports_.record(args.at("key").get<std::string>(), args.value("value", Json()));
            return Json(true);
          }});
    });
  }

  testing::TestEnvironment& env() { return on_shell_.env(); }
  const core::AppHandle& app() const { return on_shell_.app(); }

  void run(const std::function<void()>& steps) { on_shell_.run(steps); }

  // The JSON value of expression (or of the promise it gives) in the main
  // window's page; limit is for asking a page that may not be there yet.
  Json evaluate(const std::string& expression, std::optional<std::chrono::milliseconds> limit = {}) {
    std::string key = "r" + std::to_string(++next_key_);
    // A promise is waited for, so asynchronous bridge calls report their outcome.
    (void)on_shell_.shell().eval_script(window::kMainWindowLabel,
                                        "Promise.resolve(" + expression +
                                            ").then((value) => window.__KORVALENT_SHELL__.invoke('report', "
                                            "{key: '" +
                                            key + "', value: value}))");
    return reports_.wait_for(key, limit).value_or(Json("no report"));
  }

 private:
  AppOnShell on_shell_;
  PageReports reports_;
  int next_key_ = 0;
};

// Requests the main window and waits until it is on screen with its page
// loaded; its X window id.
std::string open_main_window(RealMainWindow& window, window::WindowReason reason) {
  request_window(window.app(), reason);
  EXPECT_TRUE(eventually([] { return visible_window("Korvalent").has_value(); }));
  EXPECT_TRUE(eventually(
      [&] { return window.evaluate("document.readyState", std::chrono::milliseconds(500)) == "complete"; }));
  return visible_window("Korvalent").value_or("");
}

TEST(GtkMainWindow, FirstRequestShowsItAndASecondRefreshesIt) {
  RealMainWindow window;
  window.run([&] {
    auto id = open_main_window(window, window::WindowReason::FirstRunPairing);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(window.evaluate("[window.korvalentDesktop.platform, window.tavixDesktop === window.korvalentDesktop]"),
              (Json{"linux", true}));
    auto size = window_geometry(id);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 460);
    EXPECT_EQ(size->height, 420);

    // The user resized it, and the page lost its bridge: the next request
    // brings both back, in the same window.
    auto& shell = window.app()->shell;
    ASSERT_TRUE(shell.set_size(window::kMainWindowLabel, 700, 600));
    // As a user's resize: done before the window is hidden. A resize the window
    // manager has not applied yet would land after the next show.
    EXPECT_TRUE(eventually([&] {
      auto resized = window_geometry(id);
      return resized && resized->width == 700 && resized->height == 600;
    }));
    ASSERT_TRUE(shell.set_title(window::kMainWindowLabel, "Renamed"));
    ASSERT_TRUE(shell.hide(window::kMainWindowLabel));
    window.evaluate("delete window.korvalentDesktop && delete window.tavixDesktop");
    EXPECT_EQ(open_main_window(window, window::WindowReason::SomethingIsBroken), id);
    std::optional<Geometry> geometry;
    EXPECT_TRUE(eventually([&] {
      auto shown = visible_window("Korvalent");
      geometry = shown ? window_geometry(*shown) : std::nullopt;
      return geometry && geometry->width == 460 && geometry->height == 420;
    })) << (geometry ? std::to_string(geometry->width) + "x" + std::to_string(geometry->height) : "not shown");
    EXPECT_EQ(window.evaluate("window.korvalentDesktop.platform"), "linux");
  });
}

TEST(GtkMainWindow, WebLinksGoToTheBrowserOtherLinksNowhereAndThePageStays) {
  RealMainWindow window;
  auto opened = window.env().recording_command("xdg-open");
  window.run([&] {
    auto id = open_main_window(window, window::WindowReason::FirstRunPairing);
    ASSERT_FALSE(id.empty());
    window.evaluate(
        "(() => { window.mark = 'still here';"
        " for (const [id, href] of [['web', 'https://example.com/help'], ['mail', 'mailto:someone@example.com']]) {"
        "   const a = document.createElement('a'); a.id = id; a.href = href; a.textContent = id;"
        "   a.style = 'position:fixed;left:10px;top:' + (id === 'web' ? 10 : 60) + 'px;font-size:30px';"
        "   document.body.appendChild(a); }"
        " return true; })()");
    auto before = window.evaluate("location.href");
    for (const char* link : {"mail", "web"}) {
      auto centre = window.evaluate("(() => { const r = document.getElementById('" + std::string(link) +
                                    "').getBoundingClientRect(); return {x: Math.round(r.x + r.width / 2),"
                                    " y: Math.round(r.y + r.height / 2)}; })()");
      ASSERT_TRUE(xdotool("mousemove --window " + id + " " + centre["x"].dump() + " " + centre["y"].dump() +
                          " click 1"));
    }
    EXPECT_TRUE(eventually([&] { return testing::slurp(opened) == "https://example.com/help\n"; }))
        << testing::slurp(opened);
    EXPECT_EQ(window.evaluate("[location.href, window.mark]"), (Json{before, "still here"}));
  });
}

TEST(GtkMainWindow, ToggleMaximizeAnswersWhatTheWindowManagerDid) {
  RealMainWindow window;
  window.run([&] {
    auto id = open_main_window(window, window::WindowReason::FirstRunPairing);
    ASSERT_FALSE(id.empty());
    const std::string toggle = "window.korvalentDesktop.toggleMaximizeWindow()";
    auto width = [&] { return window_geometry(id).value_or(Geometry{}).width; };
    EXPECT_EQ(window.evaluate(toggle), (Json{{"maximized", true}}));
    EXPECT_TRUE(eventually([&] { return width() > 460; })) << width();
    EXPECT_EQ(window.evaluate("window.korvalentDesktop.getWindowState()"), (Json{{"maximized", true}}));
    EXPECT_EQ(window.evaluate(toggle), (Json{{"maximized", false}}));
    EXPECT_TRUE(eventually([&] { return width() == 460; })) << width();
  });
}

TEST(GtkMainWindow, AFailingCommandRejectsWithItsTextAndStartsNothing) {
  RealMainWindow window;
  auto opened = window.env().recording_command("xdg-open");
  window.run([&] {
    ASSERT_FALSE(open_main_window(window, window::WindowReason::FirstRunPairing).empty());
    auto rejected = [&](const std::string& call) {
      return window.evaluate(call + ".then(() => 'resolved', (reason) => [typeof reason, String(reason)])");
    };
    EXPECT_EQ(rejected("window.korvalentDesktop.openPermissionSettings(' Screen_Recording ')"),
              (Json{"string", "This computer has no settings pane for the screen_recording permission."}));
    EXPECT_EQ(rejected("window.korvalentDesktop.openExternal('mailto:someone@example.com')"),
              (Json{"string", "Only http(s) URLs can be opened externally."}));
    EXPECT_EQ(testing::slurp(opened), "");
  });
}

TEST(GtkMainWindow, OnlyTheAppsOwnSchemeAndHostLoadInTheWindow) {
  RealMainWindow window;
  auto opened = window.env().recording_command("xdg-open");
  window.run([&] {
    ASSERT_FALSE(open_main_window(window, window::WindowReason::FirstRunPairing).empty());
    window.evaluate("window.mark = 'still here'");
    auto before = window.evaluate("location.href");
    // The asset host under another scheme, and the asset scheme under
    // another host: neither is the app's page.
    for (const char* target : {"http://app.invalid:8080/replaced", "korvalent://elsewhere.invalid/index.html"}) {
      window.evaluate(std::string("(location.href = '") + target + "', true)");
      // Any load that went ahead has replaced the page by now.
      window.evaluate("new Promise((done) => setTimeout(() => done(true), 500))");
      EXPECT_EQ(window.evaluate("[location.href, window.mark]", std::chrono::seconds(5)), (Json{before, "still here"}))
          << target;
    }
    // The web address went to the browser instead.
    EXPECT_TRUE(eventually([&] { return testing::slurp(opened) == "http://app.invalid:8080/replaced\n"; }))
        << testing::slurp(opened);
  });
}

TEST(GtkMainWindow, TheCloseButtonHidesItAndTheAppKeepsRunning) {
  RealMainWindow window;
  window.run([&] {
    auto id = open_main_window(window, window::WindowReason::FirstRunPairing);
    ASSERT_FALSE(id.empty());
    send_close_button(id);
    EXPECT_TRUE(eventually([] { return !visible_window("Korvalent"); }));
    EXPECT_TRUE(window.app()->shell.has_window(window::kMainWindowLabel));
    // Still the same running app: the next request shows the same window again.
    EXPECT_EQ(open_main_window(window, window::WindowReason::FirstRunPairing), id);
  });
}

}  // namespace
}  // namespace korvalent::gui_testing
