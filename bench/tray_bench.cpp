// What the menu-bar item costs while it runs for days: the 5-second refresh
// when nothing changed, and drawing an icon when something did.
#include <benchmark/benchmark.h>

#include "menubar/icon.h"
#include "menubar/lifecycle.h"
#include "menubar/tray_state.h"
#include "support/environment.h"
#include "support/status_fixture.h"

namespace korvalent {
namespace {

// Argument 0: a computer never paired (state files only). Argument 1: paired,
// with a live gateway reporting online, so every refresh also asks `kill -0`
// and consults the container-engine probe cache.
void BM_RefreshTrayUnchanged(benchmark::State& state) {
  testing::TestEnvironment env;
  testing::ScopedEnv no_engine("DOCKER_HOST", "unix://" + (env.home() / "no-engine.sock").string());
  std::optional<testing::LiveProcess> gateway;
  if (state.range(0) == 1) {
    testing::GatewayFiles disk{env.app_dir()};
    gateway.emplace();
    disk.mark_paired();
    disk.write_pid(gateway->pid());
    disk.report_online();
    disk.write_pairing_context(R"({"apiBaseUrl":"http://127.0.0.1:1","workspaceId":"w","workspaceLabel":"Acme"})");
  }
  testing::TestShell shell;
  core::AppHandle app = testing::make_app(shell);
  shell.start(
      [&]() -> Status {
        app->tray.manage(std::make_shared<menubar::TrayState>());
        return menubar::install_tray(app);
      },
      nullptr);
  shell.on_loop_sync([] {});  // set-up has run
  shell.clear_calls();
  for (auto _ : state) menubar::refresh_tray(app);
  // Anything but the data-directory lookups would mean the item was touched.
  for (const auto& call : shell.calls())
    if (call.rfind("app_data_dir", 0) != 0) state.SkipWithError(("unexpected shell call: " + call).c_str());
}
BENCHMARK(BM_RefreshTrayUnchanged)->Arg(0)->Arg(1)->ArgName("paired");

void BM_MenuBarIcon(benchmark::State& state) {
  const auto variant = static_cast<menubar::TrayIconVariant>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(menu_bar_icon(variant));
}
BENCHMARK(BM_MenuBarIcon)->DenseRange(0, 3)->ArgName("variant");

}  // namespace
}  // namespace korvalent
