/*
 * Tests the pure half of the menu bar: resolve_tray_render, which reads the status, workspace
 * label and update line into a TrayRender, and the builders that turn a render or status into menu
 * items and texts. Resolution runs against pairing files in a per-test app directory, through an
 * app whose shell is started without set-up. Menu building needs no app at all. It either yields
 * the complete menu or stops at the first item whose text a menu cannot carry.
 */
#include "menubar/model.h"

#include <gtest/gtest.h>

#include "menubar/menu.h"
#include "support/environment.h"
#include "support/status_fixture.h"

namespace korvalent::menubar {
namespace {

using korvalent::testing::GatewayFiles;
using platform::Menu;
using platform::MenuItem;
using platform::MenuSeparator;
using S = agent_computer_status::AgentComputerStatus;

class TrayRenderTest : public ::testing::Test {
 protected:
  // The shell is started with no set-up and no tray. Resolution only needs the app's
  // data-directory lookups, not an item.
  void SetUp() override { shell.start(nullptr, nullptr); }

  testing::TestEnvironment env;
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
  // A TrayState owned by the test, read by resolve_tray_render for the update line only.
  TrayState tray;
  GatewayFiles disk{env.app_dir()};
};

TEST_F(TrayRenderTest, WorkspaceLineFromTheRecordedLabel) {
  disk.mark_paired();  // no gateway.pid: Offline
  struct Row {
    const char* context;  // nullptr: no file
    const char* line;
  };
  const Row rows[] = {
      {R"({"apiBaseUrl":"https://x","workspaceId":"w","workspaceLabel":"  Acme Lab \t"})", "Serving Acme Lab"},
      {R"({"workspaceLabel":"Ünïcode — Lab"})", "Serving Ünïcode — Lab"},
      {R"({"workspaceLabel":"   "})", "Serving your workspace"},
      {R"({"workspaceLabel":""})", "Serving your workspace"},
      {R"({})", "Serving your workspace"},
      {R"({"workspaceLabel":null})", "Serving your workspace"},
      {"not json", "Serving your workspace"},
      {nullptr, "Serving your workspace"},
  };
  for (const auto& row : rows) {
    // The file is removed before each row, so no row inherits the previous row's context, and the
    // last row runs without any file.
    std::filesystem::remove(env.app_dir() / "pairing-context.json");
    if (row.context) disk.write_pairing_context(row.context);
    // Labels are trimmed of surrounding whitespace and used as they are otherwise. A blank, empty,
    // missing or null label, or text that is not JSON, all give the same default line.
    auto render = resolve_tray_render(app, tray);
    EXPECT_EQ(render.status, S::Offline);
    EXPECT_EQ(render.workspace_line, row.line) << (row.context ? row.context : "(no file)");
  }
}

TEST_F(TrayRenderTest, NotSetUpNeverReadsTheWorkspace) {
  // Nothing marks the computer paired, so the status is NotSetUp, and the label on disk is not
  // used.
  disk.write_pairing_context(R"({"workspaceLabel":"Acme Lab"})");
  auto render = resolve_tray_render(app, tray);
  EXPECT_EQ(render.status, S::NotSetUp);
  EXPECT_EQ(render.workspace_line, "No workspace yet");
}

TEST_F(TrayRenderTest, TheUpdateLineIsCopiedAndABrokenLockMeansNone) {
  EXPECT_EQ(resolve_tray_render(app, tray).update_line, std::nullopt);
  tray.update_line.with([](auto& line) { line = TrayUpdateLine{"Updating…", false}; });
  EXPECT_EQ(resolve_tray_render(app, tray).update_line, (TrayUpdateLine{"Updating…", false}));

  // A throw inside the lock breaks it. Resolution then reports no update line, rather than
  // failing.
  EXPECT_THROW(tray.update_line.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(resolve_tray_render(app, tray).update_line, std::nullopt);
}

TEST(TrayRender, EqualityCoversEveryField) {
  const TrayRender base{S::Connected, "Serving Acme", TrayUpdateLine{"Update didn't finish", false}};
  TrayRender same = base;
  EXPECT_EQ(base, same);
  TrayRender other_flag = base;
  other_flag.update_line->enabled = true;
  TrayRender other_label = base;
  other_label.update_line->label = "Updating…";
  TrayRender no_line = base;
  no_line.update_line.reset();
  TrayRender other_status = base;
  other_status.status = S::Connecting;
  TrayRender other_workspace = base;
  other_workspace.workspace_line = "Serving your workspace";
  // Each copy differs from base in one field only, so an equality that skipped any field would let
  // one of these compare equal.
  for (const auto& changed : {other_flag, other_label, no_line, other_status, other_workspace}) EXPECT_NE(base, changed);
}

MenuItem item(const char* id, const char* text, bool enabled) { return MenuItem{id, text, enabled}; }

TEST(TrayMenu, ItemsPerRender) {
  struct Row {
    const char* name;
    TrayRender render;
    Menu menu;
  };
  // The status and workspace lines are always disabled. The power item is left out for NotSetUp,
  // and the update item appears only when the render carries a line, taking its enabled flag from
  // it.
  const Row rows[] = {
      {"not set up",
       {S::NotSetUp, "No workspace yet", std::nullopt},
       {{item("korvalent_status", "Not set up yet", false), item("korvalent_workspace", "No workspace yet", false),
         MenuSeparator{}, item("korvalent_quit", "Quit Korvalent", true)}}},
      {"connected with a greyed-out update line",
       {S::Connected, "Serving Acme Lab", TrayUpdateLine{"Update didn't finish", false}},
       {{item("korvalent_status", "Connected", false), item("korvalent_workspace", "Serving Acme Lab", false),
         MenuSeparator{}, item("korvalent_power", "Disconnect this computer", true),
         item("korvalent_update", "Update didn't finish", false),
         item("korvalent_quit", "Quit — your agents lose this computer", true)}}},
      {"turned off",
       {S::TurnedOff, "Serving your workspace", std::nullopt},
       {{item("korvalent_status", "Turned off — your agents aren't using this computer", false),
         item("korvalent_workspace", "Serving your workspace", false), MenuSeparator{},
         item("korvalent_power", "Reconnect this computer", true), item("korvalent_quit", "Quit Korvalent", true)}}},
      {"offline with an update to install",
       {S::Offline, "Serving your workspace", TrayUpdateLine{"Install update", true}},
       {{item("korvalent_status", "Offline — your agents can't use this computer", false),
         item("korvalent_workspace", "Serving your workspace", false), MenuSeparator{},
         item("korvalent_power", "Disconnect this computer", true), item("korvalent_update", "Install update", true),
         item("korvalent_quit", "Quit Korvalent", true)}}},
  };
  for (const auto& row : rows) {
    auto menu = build_tray_menu(row.render);
    ASSERT_TRUE(menu) << row.name << ": " << menu.error();
    EXPECT_EQ(*menu, row.menu) << row.name;
  }
}

TEST(TrayMenu, TextsPerStatus) {
  struct Row {
    S status;
    std::optional<std::string_view> power;
    std::string_view quit;
  };
  const std::string_view warn = "Quit — your agents lose this computer";
  // The quit text warns only for statuses in which agents are using or trying to use the computer.
  // Offline, TurnedOff and NotSetUp get the plain text.
  const Row rows[] = {
      {S::NotSetUp, std::nullopt, "Quit Korvalent"},
      {S::Connecting, "Disconnect this computer", warn},
      {S::Connected, "Disconnect this computer", warn},
      {S::ConnectedNoDocker, "Disconnect this computer", warn},
      {S::NotReporting, "Disconnect this computer", warn},
      {S::Offline, "Disconnect this computer", "Quit Korvalent"},
      {S::TurnedOff, "Reconnect this computer", "Quit Korvalent"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(power_control_text(row.status), row.power) << static_cast<int>(row.status);
    EXPECT_EQ(quit_control_text(row.status), row.quit) << static_cast<int>(row.status);
  }
  EXPECT_EQ(tray_tooltip(S::ConnectedNoDocker), "Korvalent — Connected — but can't run commands until Docker starts");
  EXPECT_EQ(tray_tooltip(S::Connecting), "Korvalent — Connecting…");
}

TEST(TrayMenu, ATextNoMenuCanCarryStopsTheBuildAtThatItem) {
  struct Row {
    TrayRender render;
    const char* error;
  };
  const Row rows[] = {
      {{S::Connected, std::string("Serving Acme\0Lab", 16), std::nullopt},
       "Failed to build the workspace line: the text contains a NUL character"},
      {{S::Connected, "Serving Acme", TrayUpdateLine{"Update \xff", true}},
       "Failed to build the update control: the text is not valid UTF-8"},
  };
  for (const auto& row : rows) {
    auto menu = build_tray_menu(row.render);
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error(), row.error);
  }
}

}  // namespace
}  // namespace korvalent::menubar
