// The app itself, started as a user starts it: a second launch brings the
// running copy forward, a desktop without a panel for the menu-bar item is
// told so in one line while the app keeps running, and the web engine is
// loaded only in the window host, while the window is wanted; --uninstall
// --purge has the running copy quit before its data goes.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>

#include "dbus_menu.h"
#include "gui_session.h"
#include "menubar/model.h"
#include "platform/files.h"
#include "platform/gtk/web_engine.h"
#include "platform/gtk/window_host.h"
#include "status_panel.h"
#include "support/build_paths.h"
#include "support/environment.h"
#include "window_host_process.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// One copy of the app with its standard error in a file; stopped with
// SIGTERM (the app's own "Quit") when the test is done with it.
class AppProcess {
 public:
  explicit AppProcess(const std::filesystem::path& log, std::vector<std::pair<std::string, std::string>> env = {},
                      const std::filesystem::path& binary = testing::built("korvalent-desktop"))
      : log_(log) {
    process::Command app{"/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", binary.string(), log.string()}, std::move(env)};
    app.in = process::Stdio::Discard;
    app.out = process::Stdio::Discard;
    auto child = process::spawn(app);
    if (child) child_ = std::move(*child);
  }
  ~AppProcess() { (void)quit(); }

  uint32_t id() const { return child_ ? child_->id() : 0; }
  std::string log() const { return testing::slurp(log_); }
  bool running() { return child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt; }
  // Ends it as Quit does; its exit status.
  std::optional<process::ExitStatus> quit() {
    if (!child_) return std::nullopt;
    ::kill(static_cast<pid_t>(child_->id()), SIGTERM);
    auto status = child_->wait();
    child_.reset();
    if (!status) return std::nullopt;
    return *status;
  }
  std::optional<process::ExitStatus> wait() {
    if (!child_) return std::nullopt;
    auto status = child_->wait();
    child_.reset();
    if (!status) return std::nullopt;
    return *status;
  }

 private:
  std::filesystem::path log_;
  std::optional<process::Child> child_;
};

TEST(GtkAppProcess, ASecondLaunchBringsTheRunningCopyForwardAndLeavesWithStatusZero) {
  testing::TestEnvironment env;
  AppProcess first(env.home() / "first.log");
  // A first run shows the setup window.
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = visible_window("Korvalent")).has_value(); })) << first.log();

  // The user went on in another window.
  GuiSession session;
  session.run([&] {
    session.open(session.window("other", "Korvalent other work"));
    auto other = visible_window("Korvalent other work");
    ASSERT_TRUE(other);
    ASSERT_TRUE(xdotool("windowactivate --sync " + *other));
    ASSERT_EQ(active_window(), other);

    AppProcess second(env.home() / "second.log");
    auto left = second.wait();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->success()) << left->describe() << "\n" << second.log();
    EXPECT_TRUE(eventually([&] { return active_window() == window; }))
        << "the running copy's window was not brought forward\n" << first.log();
    EXPECT_TRUE(first.running());
  });
  auto quit = first.quit();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->success()) << quit->describe();
}

// Whether a process owns the name on the session bus.
bool bus_name_owned(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

TEST(GtkAppProcess, UninstallWithPurgeHasTheRunningCopyQuitBeforeItsDataGoes) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  testing::TestEnvironment env;
  AppProcess app(env.home() / "app.log");
  ASSERT_TRUE(eventually([] { return bus_name_owned("com.korvalent.desktop"); })) << app.log();

  process::Command uninstall{testing::built("korvalent-desktop"), {"--uninstall", "--purge", "--yes"}};
  uninstall.in = process::Stdio::Discard;
  uninstall.out = process::Stdio::Capture;
  uninstall.err = process::Stdio::Capture;
  auto done = process::run_with_timeout(std::move(uninstall), std::chrono::seconds(60));
  ASSERT_TRUE(done && *done) << "the uninstall did not answer within a minute";
  const auto& answer = **done;
  EXPECT_TRUE(answer.status.success()) << answer.status.describe() << ": " << answer.err;
  EXPECT_TRUE(answer.out.ends_with("Removed " + env.app_dir().string() + "\n")) << answer.out;

  ASSERT_TRUE(eventually([&] { return !app.running(); })) << "the running copy was not asked to quit\n" << app.log();
  auto quit = app.wait();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->success()) << quit->describe();
  EXPECT_FALSE(std::filesystem::exists(env.app_dir())) << "the data folder came back";
}

TEST(GtkAppProcess, SaysInOneLineWhyNoPanelShowsTheMenuBarItemAndKeepsRunning) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  const std::string prefix = "Korvalent menu-bar item could not be shown: ";
  struct Case {
    const char* name;
    bool session_bus;
    const char* reason;  // the line's start after the prefix
  } cases[] = {
      {"no-bus", false, "there is no session bus ("},
      {"no-panel", true, "no status-notifier host is running on the session bus"},
  };
  for (const auto& c : cases) {
    testing::TestEnvironment env;
    std::vector<std::pair<std::string, std::string>> bus;
    if (!c.session_bus) bus.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.home() / "no-bus").string());
    AppProcess app(env.home() / "app.log", bus);
    EXPECT_TRUE(eventually([&] { return app.log().find(prefix) != std::string::npos; })) << c.name << "\n" << app.log();
    auto log = app.log();
    auto at = log.find(prefix);
    if (at != std::string::npos) {
      std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_EQ(line.rfind(prefix + c.reason, 0), 0u) << line;
      EXPECT_EQ(log.find(prefix, at + 1), std::string::npos) << "more than one line\n" << log;
    }
    // The app goes on: its setup window is up, and Quit still ends it cleanly.
    EXPECT_TRUE(eventually([] { return visible_window("Korvalent").has_value(); })) << c.name;
    EXPECT_TRUE(app.running()) << c.name;
    auto quit = app.quit();
    ASSERT_TRUE(quit) << c.name;
    EXPECT_TRUE(quit->success()) << c.name << ": " << quit->describe();
    EXPECT_TRUE(eventually([] { return !visible_window("Korvalent"); }));
  }
}

TEST(GtkAppProcess, SaysNothingWhenAPanelShowsTheItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  testing::TestEnvironment env;
  StatusPanel panel;
  ASSERT_TRUE(panel.running());
  AppProcess app(env.home() / "app.log");
  // The panel has the item once its title names an icon.
  EXPECT_TRUE(eventually([] { return visible_window_matching(std::string("^") + StatusPanel::kLight + ": ").has_value(); }));
  EXPECT_TRUE(eventually([] { return visible_window("Korvalent").has_value(); }));
  EXPECT_EQ(app.log().find("menu-bar item could not be shown"), std::string::npos) << app.log();
  auto quit = app.quit();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->success());
}

// The libraries process pid has mapped, by file name.
std::string mapped_files(uint32_t pid) { return testing::slurp("/proc/" + std::to_string(pid) + "/maps"); }

TEST(GtkAppProcess, TheWebEngineIsMappedOnlyInTheWindowHostWhileItsWindowIsWanted) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  testing::TestEnvironment env;
  // Paired once and turned off by its owner: the app starts into the menu bar
  // alone, and its menu offers to reconnect.
  std::filesystem::create_directories(env.app_dir() / "gateway");
  ASSERT_TRUE(files::write_file(env.app_dir() / "gateway" / "gateway.json", "{}"));
  ASSERT_TRUE(files::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
  StatusPanel panel;
  ASSERT_TRUE(panel.running());
  AppProcess app(env.home() / "app.log", {{"KORVALENT_WINDOW_HOST_IDLE_SECONDS", "1"}});
  std::optional<std::string> owner;
  ASSERT_TRUE(eventually([&] { return (owner = item_owner(app.id(), menubar::kTrayId)).has_value(); })) << app.log();
  // The menu's reconnect item, once the menu offers it.
  auto reconnect_item = [&]() -> std::optional<int> {
    std::optional<int> reconnect;
    eventually([&] {
      for (const auto& item : exported_menu(menubar::kTrayId, *owner).value_or(std::vector<ExportedItem>{}))
        if (item.label == "Reconnect this computer") reconnect = item.id;
      return reconnect.has_value();
    });
    return reconnect;
  };
  ASSERT_TRUE(reconnect_item()) << app.log();

  const char* web_engine_files[] = {"libwebkit2gtk", "libjavascriptcoregtk", platform::gtk::kWebEngineModuleFile};
  auto maps_none = [&](uint32_t pid, const char* when) {
    auto maps = mapped_files(pid);
    ASSERT_FALSE(maps.empty()) << when;
    for (const char* file : web_engine_files) EXPECT_EQ(maps.find(file), std::string::npos) << file << " " << when;
  };
  maps_none(app.id(), "is mapped with no window");
  EXPECT_FALSE(visible_window("Korvalent"));
  EXPECT_FALSE(window_host_of(app.id()));

  // Its connection details are not recorded here, so reconnecting brings up
  // the window to say so: in a window host, which maps the engine.
  for (const char* round : {"first", "second"}) {
    // Turned off again by its owner for the second round.
    ASSERT_TRUE(files::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
    auto reconnect = reconnect_item();
    ASSERT_TRUE(reconnect) << round << "\n" << app.log();
    ASSERT_TRUE(click_exported_item(menubar::kTrayId, *reconnect, *owner)) << round;
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = visible_window("Korvalent")).has_value(); }))
        << round << "\n" << app.log();
    auto host = window_host_of(app.id());
    ASSERT_TRUE(host) << round;
    auto shown = mapped_files(*host);
    for (const char* file : web_engine_files)
      EXPECT_NE(shown.find(file), std::string::npos) << file << " is not mapped by the host, " << round;
    maps_none(app.id(), "is mapped by the app with the window shown");

    // Closed, the window hides; a while later the host leaves with the engine.
    send_close_button(*window);
    EXPECT_TRUE(eventually([] { return !visible_window("Korvalent"); })) << round;
    EXPECT_TRUE(eventually([&] { return !window_host_of(app.id()); })) << round << "\n" << app.log();
    EXPECT_TRUE(app.running()) << round;
  }
  EXPECT_EQ(app.log().find("window host ended"), std::string::npos) << app.log();
  auto quit = app.quit();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->success()) << quit->describe();
}

TEST(GtkAppProcess, WithoutAUsableWebEngineModuleSaysWhyTheWindowCannotOpenAndKeepsRunning) {
  const auto version = std::to_string(platform::gtk::kWebEngineModuleVersion);
  const auto other_version = std::to_string(platform::gtk::kWebEngineModuleVersion + 1);
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> module;  // what lies beside the program under the module's name
    std::string says;    // after the module's path
  } cases[] = {
      {"missing", std::nullopt, ": cannot open shared object file: No such file or directory"},
      {"another version", testing::built("korvalent_other_version_webview"),
       " is a web engine module of version " + other_version + ", this app needs version " + version + "."},
  };
  for (const auto& c : cases) {
    testing::TestEnvironment env;
    // A copy of the program in a folder of its own.
    const auto folder = env.home() / "bare";
    std::filesystem::create_directories(folder);
    const auto binary = folder / "korvalent-desktop";
    std::filesystem::copy_file(testing::built("korvalent-desktop"), binary);
    std::filesystem::copy_file(testing::built("korvalent-desktop").parent_path() /
                                   platform::gtk::kWindowHostProgram,
                               folder / platform::gtk::kWindowHostProgram);
    const auto module = folder / platform::gtk::kWebEngineModuleFile;
    if (c.module) std::filesystem::create_symlink(*c.module, module);
    AppProcess app(env.home() / "app.log", {}, binary);
    // A first run asks for its setup window.
    const std::string line = "Korvalent could not open its window (FirstRunPairing): Failed to build main window: "
                             "The window could not be created: " +
                             module.string() + c.says + "\n";
    EXPECT_TRUE(eventually([&] { return app.log().find(line) != std::string::npos; })) << c.name << ": " << app.log();
    EXPECT_TRUE(app.running()) << c.name;
    EXPECT_FALSE(visible_window("Korvalent")) << c.name;
    auto quit = app.quit();
    ASSERT_TRUE(quit) << c.name;
    EXPECT_TRUE(quit->success()) << c.name << ": " << quit->describe();
  }
}

}  // namespace
}  // namespace korvalent::gui_testing
