// The app itself, started as a user starts it: a second launch brings the
// The app itself, started as a user starts it: a second launch brings the
// running copy forward, its window is known by the app id and carries the
// app's icon, a desktop without a panel for the menu-bar item is told so in
// one line while the app keeps running, the web engine is loaded only in the
// window host, while the window is wanted, and --uninstall --purge has the
// running copy quit before its data goes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/build_settings.h"
#include "dbus_menu.h"
#include "gui_session.h"
#include "menubar/model.h"
#include "platform/gtk/app/host_process.h"
#include "platform/gtk/protocol/web_engine.h"
#include "platform/os/files.h"
#include "status_panel.h"
#include "support/build_paths.h"
#include "support/environment.h"
#include "support/process_tree.h"
#include "window_host_process.h"
#include "x_display.h"

namespace korvalent::gui_testing {
namespace {

// One copy of the app with its standard error in a file; stopped with
// SIGTERM (the app's own "Quit") when the test is done with it, and gone with
// every process it started (its window host) before the next test begins.
class AppProcess {
 public:
  explicit AppProcess(const std::filesystem::path& log, std::vector<std::pair<std::string, std::string>> env = {},
                      const std::filesystem::path& binary = testing::built("korvalent-desktop"))
      : log_(log) {
    os::Command app{"/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", binary.string(), log.string()}, std::move(env)};
    app.in = os::Stdio::Discard;
    app.out = os::Stdio::Discard;
    auto child = os::spawn(app);
    if (child) child_ = std::move(*child);
  }
  ~AppProcess() { (void)quit(); }

  uint32_t id() const { return child_ ? child_->id() : 0; }
  std::string log() const { return testing::slurp(log_); }
  bool running() { return child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt; }
  // This copy's shown window titled title, if any.
  std::optional<std::string> window(const std::string& title = "Korvalent") const {
    return child_ ? visible_window(title, child_->id()) : std::nullopt;
  }
  // Ends it as Quit does; its exit status.
  std::optional<os::ExitStatus> quit() {
    if (!child_) return std::nullopt;
    ::kill(static_cast<pid_t>(child_->id()), SIGTERM);
    return wait();
  }
  std::optional<os::ExitStatus> wait() {
    if (!child_) return std::nullopt;
    auto started = testing::descendants_of(child_->id());
    auto status = child_->wait();
    child_.reset();
    // The window host leaves with the app; its window stays until it has.
    EXPECT_TRUE(testing::all_end(started, std::chrono::seconds(20))) << "a process the app started outlived it";
    if (!status) return std::nullopt;
    return *status;
  }

 private:
  std::filesystem::path log_;
  std::optional<os::Child> child_;
};

TEST(GtkAppProcess, ASecondLaunchBringsTheRunningCopyForwardAndLeavesWithStatusZero) {
  testing::TestEnvironment env;
  AppProcess first(env.home() / "first.log");
  // A first run shows the setup window.
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = first.window()).has_value(); })) << first.log();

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

// The icon a release ships beside its desktop entry, as a window icon holds it.
std::optional<WindowIcon> shipped_icon() {
  GError* error = nullptr;
  GdkPixbuf* read = gdk_pixbuf_new_from_file((testing::source_dir() / "packaging/korvalent.png").c_str(), &error);
  if (!read) {
    g_error_free(error);
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0);
  g_object_unref(read);
  WindowIcon icon{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      icon.argb.push_back(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  g_object_unref(pixbuf);
  return icon;
}

// Whether two images of one size agree, each channel within a step or two.
bool same_picture(const WindowIcon& a, const WindowIcon& b) {
  if (a.width != b.width || a.height != b.height || a.argb.size() != b.argb.size()) return false;
  for (size_t i = 0; i < a.argb.size(); ++i)
    for (int shift : {0, 8, 16, 24})
      if (std::abs(int(a.argb[i] >> shift & 0xff) - int(b.argb[i] >> shift & 0xff)) > 2) return false;
  return true;
}

TEST(GtkAppProcess, TheWindowIsKnownByTheAppIdAndCarriesTheAppsIcon) {
  testing::TestEnvironment env;
  AppProcess app(env.home() / "app.log");
  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = app.window()).has_value(); })) << app.log();

  // The launcher entry's StartupWMClass names the same id.
  auto klass = window_class(*window);
  ASSERT_TRUE(klass);
  EXPECT_EQ(klass->instance, core::build_settings::kBundleId);
  EXPECT_EQ(klass->name, core::build_settings::kBundleId);
  // And the window names its desktop entry where window managers look before
  // guessing from WM_CLASS: GTK's own property and KDE's.
  for (const char* property : {"_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"})
    EXPECT_EQ(window_text(*window, property), std::string(core::build_settings::kBundleId)) << property;

  auto shipped = shipped_icon();
  ASSERT_TRUE(shipped);
  auto icons = window_icons(*window);
  std::vector<int> sizes;
  for (const auto& icon : icons) sizes.push_back(icon.width);
  // A panel's size as well as the full picture, which is the shipped one.
  EXPECT_TRUE(std::any_of(icons.begin(), icons.end(), [](const WindowIcon& i) { return i.width <= 32; }))
      << ::testing::PrintToString(sizes);
  EXPECT_TRUE(std::any_of(icons.begin(), icons.end(), [&](const WindowIcon& i) { return same_picture(i, *shipped); }))
      << "no icon of the window is the shipped " << shipped->width << " px one; sizes "
      << ::testing::PrintToString(sizes);
  auto quit = app.quit();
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

// With or without --purge: left running, the copy would turn on again what
// the uninstall turns off.
TEST(GtkAppProcess, UninstallHasTheRunningCopyQuitFirst) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool data_left;
  } cases[] = {
      {"plain", {"--uninstall"}, true},
      {"purge", {"--uninstall", "--purge", "--yes"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestEnvironment env;
    AppProcess app(env.home() / "app.log");
    ASSERT_TRUE(eventually([] { return bus_name_owned("com.korvalent.desktop"); })) << app.log();

    os::Command uninstall{testing::built("korvalent-desktop"), c.args};
    uninstall.in = os::Stdio::Discard;
    uninstall.out = os::Stdio::Capture;
    uninstall.err = os::Stdio::Capture;
    auto done = os::run_with_timeout(std::move(uninstall), std::chrono::seconds(60));
    ASSERT_TRUE(done && *done) << "the uninstall did not answer within a minute";
    const auto& answer = **done;
    EXPECT_TRUE(answer.status.success()) << answer.status.describe() << ": " << answer.err;
    EXPECT_TRUE(answer.out.ends_with(c.data_left ? "Kept Korvalent's data in " + env.app_dir().string() +
                                                       " (--purge removes it)\n"
                                                 : "Removed " + env.app_dir().string() + "\n"))
        << answer.out;

    ASSERT_TRUE(eventually([&] { return !app.running(); })) << "the running copy was not asked to quit\n" << app.log();
    auto quit = app.wait();
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->success()) << quit->describe();
    EXPECT_EQ(std::filesystem::exists(env.app_dir()), c.data_left) << "the data folder came back";
  }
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
    EXPECT_TRUE(eventually([&] { return app.window().has_value(); })) << c.name;
    EXPECT_TRUE(app.running()) << c.name;
    auto quit = app.quit();
    ASSERT_TRUE(quit) << c.name;
    EXPECT_TRUE(quit->success()) << c.name << ": " << quit->describe();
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
  EXPECT_TRUE(eventually([&] { return app.window().has_value(); }));
  EXPECT_EQ(app.log().find("menu-bar item could not be shown"), std::string::npos) << app.log();
  auto quit = app.quit();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->success());
}

// What the page of the window host `host` shows, as the accessibility tree
// tells it: page_text.py's JSON, "" while the host is not on that tree yet.
std::string captured(const std::string& program, std::vector<std::string> args) {
  auto read = os::run({program, std::move(args), {}, os::Stdio::Discard, os::Stdio::Capture,
                            os::Stdio::Capture});
  return read && read->status.success() ? read->out : "";
}

std::string page_text(uint32_t host) {
  return captured("/usr/bin/python3",
                  {(testing::source_dir() / "tests" / "e2e" / "page_text.py").string(), std::to_string(host)});
}

// One X property of a window, as xprop prints it; "" when it cannot be read.
std::string window_property(const std::string& window, const char* property) {
  return captured("xprop", {"-id", window, property});
}

TEST(GtkAppProcess, ASecondLaunchOnADesktopWithoutAPanelShowsThePairedCopysStatusAndControls) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  testing::TestEnvironment env;
  // Paired once and turned off by its owner: it starts with no window, and no
  // panel on this bus shows its menu-bar item.
  std::filesystem::create_directories(env.app_dir() / "gateway");
  ASSERT_TRUE(os::write_file(env.app_dir() / "gateway" / "gateway.json", "{}"));
  ASSERT_TRUE(os::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
  AppProcess first(env.home() / "first.log");
  ASSERT_TRUE(eventually([&] { return first.log().find("menu-bar item could not be shown") != std::string::npos; }))
      << first.log();
  EXPECT_FALSE(first.window());

  const std::string token = "korvalent-second-launch-" + std::to_string(first.id());
  AppProcess second(env.home() / "second.log", {{"DESKTOP_STARTUP_ID", token}});
  auto left = second.wait();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->success()) << left->describe() << "\n" << second.log();

  std::optional<std::string> window;
  ASSERT_TRUE(eventually([&] { return (window = first.window()).has_value(); }))
      << "a second launch left the paired copy unreachable\n" << first.log();
  // The launch's token reached the window, so the desktop lets it come forward.
  EXPECT_TRUE(eventually([&] { return window_property(*window, "_NET_STARTUP_ID").find(token) != std::string::npos; }))
      << window_property(*window, "_NET_STARTUP_ID");

  // The menu's own lines and controls, in a window named after the app.
  auto host = window_host_of(first.id());
  ASSERT_TRUE(host);
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = page_text(*host);
    return shown.find("Reconnect this computer") != std::string::npos;
  })) << shown;
  for (const char* text : {"\"role\": \"frame\", \"name\": \"Korvalent\"", "Turned off \u2014 your agents aren't using this computer",
                           "Serving your workspace", "\"push button\", \"name\": \"Reconnect this computer\"",
                           "\"push button\", \"name\": \"Quit Korvalent\""})
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  EXPECT_TRUE(first.running());
  auto quit = first.quit();
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->success()) << quit->describe();
}

// The libraries process pid has mapped, by file name.
std::string mapped_files(uint32_t pid) { return testing::slurp("/proc/" + std::to_string(pid) + "/maps"); }

TEST(GtkAppProcess, TheWebEngineIsMappedOnlyInTheWindowHostWhileItsWindowIsWanted) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus; ctest runs it in one";
  testing::TestEnvironment env;
  // Paired once and turned off by its owner: the app starts into the menu bar
  // alone, and its menu offers to reconnect.
  std::filesystem::create_directories(env.app_dir() / "gateway");
  ASSERT_TRUE(os::write_file(env.app_dir() / "gateway" / "gateway.json", "{}"));
  ASSERT_TRUE(os::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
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
  EXPECT_FALSE(app.window());
  EXPECT_FALSE(window_host_of(app.id()));

  // Its connection details are not recorded here, so reconnecting brings up
  // the window to say so: in a window host, which maps the engine.
  for (const char* round : {"first", "second"}) {
    // Turned off again by its owner for the second round.
    ASSERT_TRUE(os::write_file(env.app_dir() / "turned-off.marker", "2026-01-01T00:00:00Z"));
    auto reconnect = reconnect_item();
    ASSERT_TRUE(reconnect) << round << "\n" << app.log();
    ASSERT_TRUE(click_exported_item(menubar::kTrayId, *reconnect, *owner)) << round;
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = app.window()).has_value(); }))
        << round << "\n" << app.log();
    auto host = window_host_of(app.id());
    ASSERT_TRUE(host) << round;
    auto shown = mapped_files(*host);
    for (const char* file : web_engine_files)
      EXPECT_NE(shown.find(file), std::string::npos) << file << " is not mapped by the host, " << round;
    maps_none(app.id(), "is mapped by the app with the window shown");

    // Closed, the window hides; a while later the host leaves with the engine.
    send_close_button(*window);
    EXPECT_TRUE(eventually([&] { return !app.window(); })) << round;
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
    // A first run asks for its setup window; its host says why it cannot start.
    const std::string line = "Korvalent window host could not start (" + module.string() + c.says +
                             "); the window opens when it is next asked for, in 2 s at the earliest.\n";
    EXPECT_TRUE(eventually([&] { return app.log().find(line) != std::string::npos; })) << c.name << ": " << app.log();
    EXPECT_TRUE(app.running()) << c.name;
    EXPECT_FALSE(app.window()) << c.name;
    auto quit = app.quit();
    ASSERT_TRUE(quit) << c.name;
    EXPECT_TRUE(quit->success()) << c.name << ": " << quit->describe();
  }
}

}  // namespace
}  // namespace korvalent::gui_testing
